// The timer service: the 500 Hz tick and its hand-over to the system handler,
// the time of day while the driver is installed, the tick work and the busy
// count, the user countdown, pit_set_divisor and the timer release.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/core.h"
#include "host/machine/program.h"
#include "tests/support/driver_harness.h"

namespace {

using test_support::DriverHarness;
using test_support::TimerProbes;

constexpr double kTick = 2386.0 / 1193181.8;  // seconds per tick at the install rate

class DriverTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    h.run([] {
      TimerProbes::place_system_probe();
      drv_install();
      TimerProbes::place_tick_probe();
    });
  }
  void TearDown() override {
    h.run([] {
      TimerProbes::remove_tick_probe();
      drv_remove();
    });
  }
  pc::Pc& pc() { return h.pc(); }
  CoreState& core() { return h.core(); }
  DriverHarness h;
};

TEST_F(DriverTimer, TheFirstTickIsChainedThenEveryTwentySeventh) {
  h.run([&] {
    std::vector<int> chained;
    for (int tick = 1; tick <= 27 * 20; ++tick)
      if (h.next_tick()) chained.push_back(tick);
    ASSERT_EQ(chained.size(), 20u);
    for (size_t i = 0; i < chained.size(); ++i) EXPECT_EQ(chained[i], 1 + 27 * int(i));
  });
}

TEST_F(DriverTimer, TheTickComesAtAbout500HzAndTheTimeOfDayAt18_52) {
  h.run([&] {
    const uint32_t bios_before = pc().bios().tick_count();
    const uint64_t ticks_before = TimerProbes::ticks;
    h.seconds(10.0);
    EXPECT_NEAR(double(TimerProbes::ticks - ticks_before), 5000.8, 1.0);
    EXPECT_NEAR(double(pc().bios().tick_count() - bios_before), 185.2, 1.0);
  });
}

TEST_F(DriverTimer, TicksThatAreNotChainedRunTheTickWork) {
  h.run([&] {
    h.next_tick();  // the chained first one
    for (int i = 0; i < 26; ++i) {
      const int32_t before = core().countdown;
      EXPECT_FALSE(h.next_tick());
      EXPECT_EQ(core().countdown, before - 2386) << i;
      EXPECT_EQ(core().busy_count, -1);
    }
    const int32_t before = core().countdown;
    EXPECT_TRUE(h.next_tick());
    EXPECT_EQ(core().countdown, before);  // a chained tick does no tick work
    EXPECT_EQ(core().skipped_ticks, 0);
  });
}

TEST_F(DriverTimer, EachTickEndsItsInterruptOnceAndTheTickWorkComesAfterTheEnd) {
  h.run([&] {
    int ends = 0;
    int32_t countdown_at_end = 0;
    pc().io().watch([&](const pc::PortAccess& a) {
      if (!a.write || a.port != 0x20 || a.value != 0x20) return;
      ++ends;
      countdown_at_end = core().countdown;
    });
    int chained = 0;
    for (int tick = 0; tick < 54; ++tick) {
      ends = 0;
      const int32_t before = core().countdown;
      // A chained tick is ended by the system handler alone; the others by
      // the driver, before its tick work, so that later ticks can come in.
      if (h.next_tick()) {
        ++chained;
      } else {
        EXPECT_EQ(countdown_at_end, before) << tick;
        EXPECT_EQ(core().countdown, before - 2386) << tick;
      }
      EXPECT_EQ(ends, 1) << tick;
    }
    pc().io().watch(nullptr);
    EXPECT_EQ(chained, 2);
  });
}

// A change of the driver's tick from within the timer interrupt's sequencer
// step (a tempo event, a loop's restart) takes effect from the timer's next
// period: the count alone is written, and the period in progress runs out at
// the rate before, so the tick keeps its grid. From the main line (a start
// by a request), and for the speaker's and the release's rates
// (pit_set_divisor), the control word goes first, which starts the new rate
// at the write.
TEST_F(DriverTimer, ANewTickRateFromTheSequencerStepKeepsTheGridAndOneFromARequestStartsAtOnce) {
  h.run([&] {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    double last_write = 0;
    pc().io().watch([&](const pc::PortAccess& a) {
      if (!a.write || (a.port != 0x40 && a.port != 0x43)) return;
      writes.push_back({a.port, a.value});
      last_write = pc::seconds_from_ticks(a.when);
    });
    using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
    auto now = [&] { return pc::seconds_from_ticks(pc().now()); };

    h.next_tick();
    const double grid = now();
    h.seconds(0.0005);
    writes.clear();
    core().in_sequencer_tick = 1;  // as the timer interrupt sets it around the step
    drv::tick_set_divisor(5000);
    core().in_sequencer_tick = 0;
    EXPECT_EQ(writes, (Writes{{0x40, 0x88}, {0x40, 0x13}}));
    EXPECT_EQ(core().tick_divisor, 5000);
    h.next_tick();
    const double first = now();
    h.next_tick();
    EXPECT_NEAR(first - grid, kTick, 100e-6) << "the period in progress at the old rate";
    EXPECT_NEAR(now() - first, 5000 / 1193181.8, 100e-6);

    const struct {
      const char* what;
      void (*set)(uint16_t);
    } started[] = {{"a start by a request", &drv::tick_set_divisor}, {"pit_set_divisor", &drv::pit_set_divisor}};
    for (const auto& c : started) {
      h.seconds(0.0005);
      writes.clear();
      c.set(3000);
      EXPECT_EQ(writes, (Writes{{0x43, 0x34}, {0x40, 0xB8}, {0x40, 0x0B}})) << c.what;
      const double at = last_write;
      h.next_tick();
      EXPECT_NEAR(now() - at, 3000 / 1193181.8, 100e-6) << c.what << ": started at the write";
    }
    pc().io().watch(nullptr);
  });
}

// The stacks a keyboard interrupt found in use.
std::vector<pc::FarAddr> g_stacks_seen;
void stack_probe(Regs&) {
  g_stacks_seen.push_back(host::current_stack());
  port_out(0x20, 0x20);
}

TEST_F(DriverTimer, AnInterruptTakenDuringTheTickWorkFindsTheDriversOwnStack) {
  h.run([&] {
    g_stacks_seen.clear();
    const FarAddr keyboard = vector_get(0x09);
    vector_set(0x09, routine_address(&stack_probe));
    EXPECT_TRUE(h.next_tick());  // the chained first one, ended by the system handler
    const pc::FarAddr interrupted = host::current_stack();
    // The driver ends the timer interrupt right before its tick work; a
    // keyboard interrupt raised then is taken once the tick work has
    // interrupts enabled again.
    bool raised = false;
    pc().io().watch([&](const pc::PortAccess& a) {
      if (raised || !a.write || a.port != 0x20 || a.value != 0x20) return;
      raised = true;
      pc().pic().pulse(1);
    });
    EXPECT_FALSE(h.next_tick());
    pc().io().watch(nullptr);
    vector_set(0x09, keyboard);
    const FarAddr top = core().timer_stack_top;
    ASSERT_EQ(g_stacks_seen.size(), 1u);
    EXPECT_EQ(g_stacks_seen[0], (pc::FarAddr{top.off, top.seg}));
    EXPECT_EQ(host::current_stack(), interrupted) << "the interrupted stack is in use again";
  });
}

TEST_F(DriverTimer, ExpiredReadsOneOnceTheFirstTickWorkHasRunWithoutAnyArming) {
  h.run([&] {
    EXPECT_EQ(DriverHarness::request(11).ax, 0);
    EXPECT_TRUE(h.next_tick());
    EXPECT_EQ(DriverHarness::request(11).ax, 0);
    EXPECT_FALSE(h.next_tick());
    EXPECT_EQ(DriverHarness::request(11).ax, 1);
  });
}

TEST_F(DriverTimer, ACountdownOfZeroExpiresAtTheNextTickWork) {
  h.run([&] {
    h.ticks(30);
    DriverHarness::request(9, 0, 0);
    EXPECT_EQ(DriverHarness::request(11).ax, 0);
    // Up to the next tick that is not chained, it stays 0.
    while (h.next_tick()) EXPECT_EQ(DriverHarness::request(11).ax, 0);
    EXPECT_EQ(DriverHarness::request(11).ax, 1);
  });
}

// Polls fn 11 every 100 us until it reads 1; returns the seconds it took.
double seconds_until_expired(DriverHarness& h, double limit) {
  const pc::Ticks start = h.pc().now();
  while (DriverHarness::request(11).ax == 0) {
    h.pc().advance(pc::ticks_from_us(100));
    if (pc::seconds_from_ticks(h.pc().now() - start) > limit) return -1;
  }
  return pc::seconds_from_ticks(h.pc().now() - start);
}

TEST_F(DriverTimer, ASecondOfCountdownLastsAbout1_038SecondsAtTheInstallRate) {
  h.run([&] {
    h.ticks(10);
    DriverHarness::request(9, 0, 1000);
    EXPECT_EQ(core().countdown, 1193000);
    EXPECT_EQ(core().countdown_reload, 1193000u);
    // 1,193,000 clocks are 500 tick works of 2386; the 501st takes it below
    // zero. With one tick in 27 chained that is about 520 ticks.
    const double expected = (501.0 * 27.0 / 26.0) * kTick;
    const double took = seconds_until_expired(h, 2.0);
    EXPECT_NEAR(took, expected, 2 * kTick);
    EXPECT_GT(took, 1.030);
  });
}

TEST_F(DriverTimer, TheCountdownExpiresWhenItGoesBelowZeroNotAtZero) {
  h.run([&] {
    h.ticks(5);
    DriverHarness::request(9, 0, 1000);  // exactly 500 tick works of 2386 clocks
    int works = 0;
    while (works < 500) {
      if (!h.next_tick()) ++works;
      ASSERT_EQ(DriverHarness::request(11).ax, 0) << works;
    }
    EXPECT_EQ(core().countdown, 0);
    while (h.next_tick()) EXPECT_EQ(DriverHarness::request(11).ax, 0);
    EXPECT_EQ(DriverHarness::request(11).ax, 1);
    EXPECT_EQ(core().countdown, -2386);
    // It goes on counting down and stays expired.
    h.ticks(30);
    EXPECT_EQ(DriverHarness::request(11).ax, 1);
    EXPECT_LT(core().countdown, -2386 * 20);
  });
}

TEST_F(DriverTimer, ResetArmsTheCountdownAgainWithItsLastLength) {
  h.run([&] {
    h.ticks(3);
    DriverHarness::request(9, 0, 20);  // 23,860 clocks: 11 tick works
    double first = seconds_until_expired(h, 1.0);
    ASSERT_GT(first, 0);
    DriverHarness::request(10);
    EXPECT_EQ(core().countdown, 23860);
    EXPECT_EQ(DriverHarness::request(11).ax, 0);
    double second = seconds_until_expired(h, 1.0);
    EXPECT_NEAR(second, first, 2 * kTick);
    EXPECT_NEAR(second, 0.020 * 27.0 / 26.0, 2 * kTick);
  });
}

TEST_F(DriverTimer, TheLongestCountdownFitsInThirtyOneBits) {
  h.run([&] {
    DriverHarness::request(9, 0, 65535);
    EXPECT_EQ(core().countdown, 78183255);
    h.seconds(1.0);
    EXPECT_EQ(DriverHarness::request(11).ax, 0);
  });
}

// Once resumed without a sequence (fn 31), the sequencer has no track to step
// and a quarter note of no ticks: each of its ticks counts one beat (fn 45).
uint16_t sequencer_ticks() { return DriverHarness::request(45).ax; }

TEST_F(DriverTimer, TheSequencerStepsAtEveryTickWhileAMusicOutputIsSelected) {
  struct Case {
    uint8_t mode;
    bool steps;
  };
  const Case cases[] = {{0x0C, true}, {0x04, true}, {0x02, true}, {0x10, true}, {0x16, true},
                        {0x00, false}, {0x08, false}, {0x01, false}, {0xE9, false}};
  h.run([&] {
    DriverHarness::request(31);
    for (const Case& c : cases) {
      SCOPED_TRACE(int(c.mode));
      DriverHarness::request(19, c.mode);
      const uint16_t before = sequencer_ticks();
      h.ticks(54);  // chained ones included
      EXPECT_EQ(sequencer_ticks(), before + (c.steps ? 54 : 0));
    }
    // Function 47 runs one sequencer tick whatever the mode.
    const uint16_t before = sequencer_ticks();
    DriverHarness::request(47);
    EXPECT_EQ(sequencer_ticks(), before + 1);
  });
}

TEST_F(DriverTimer, ATickDuringARequestWithInterruptsEnabledIsSkipped) {
  h.run([&] {
    h.ticks(3);
    // A tick becomes due while interrupts are off, then function 70 enables
    // them inside the request: the tick comes while the driver is busy.
    DriverHarness::request(31);  // a sequencer that counts a beat each tick
    cpu_cli();
    const uint16_t beats = sequencer_ticks();
    const int32_t countdown = core().countdown;
    const uint64_t ticks = TimerProbes::ticks;
    pc().advance(pc::ticks_from_us(2500));
    EXPECT_EQ(TimerProbes::ticks, ticks);
    DriverHarness::request(70, 0, 0, 0);
    EXPECT_EQ(TimerProbes::ticks, ticks + 1);
    EXPECT_EQ(sequencer_ticks(), beats + 1);  // the sequencer is not held back
    EXPECT_EQ(core().skipped_ticks, 1);
    EXPECT_EQ(core().countdown, countdown);
    EXPECT_EQ(core().busy_count, -1);
    cpu_sti();
    // The next tick finds the driver idle again.
    EXPECT_FALSE(h.next_tick());
    EXPECT_EQ(core().countdown, countdown - 2386);
    EXPECT_EQ(core().skipped_ticks, 1);
  });
}

// A DOS that takes its time with interrupts enabled, as a disk access does,
// before it answers the open (and fails it: there is no such file).
FarAddr g_dos{};
void slow_dos(Regs& r) {
  cpu_sti();
  host::bound_pc()->advance(pc::ticks_from_ms(20));
  call_interrupt_handler(g_dos, r);
}

TEST_F(DriverTimer, TicksDuringASlowDosCallInsideARequestAreSkipped) {
  h.run([&] {
    FarAddr name = h.dos_block(2);
    DriverHarness::put_string(name, "SLOW.MID");
    h.ticks(3);
    g_dos = vector_get(0x21);
    vector_set(0x21, routine_address(&slow_dos));
    DriverHarness::request(31);
    const uint16_t beats = sequencer_ticks();
    const int32_t countdown = core().countdown;
    const uint64_t ticks = TimerProbes::ticks;
    const uint64_t chained = TimerProbes::system_calls;
    Regs open = DriverHarness::request(23, 0, 0, name.seg, name.off);
    vector_set(0x21, g_dos);
    EXPECT_EQ(open.ax, 0xFFFF);
    const uint64_t came = TimerProbes::ticks - ticks;
    EXPECT_GE(came, 9u);
    EXPECT_EQ(sequencer_ticks(), beats + came);
    EXPECT_EQ(core().skipped_ticks, came - (TimerProbes::system_calls - chained));
    EXPECT_EQ(core().countdown, countdown);
    EXPECT_EQ(core().busy_count, -1);
    EXPECT_EQ(DriverHarness::request(3).ax, 2);
  });
}

TEST_F(DriverTimer, SetDivisorProgramsChannelZeroWithInterruptsDisabled) {
  h.run([&] {
    std::vector<pc::PortAccess> writes;
    std::vector<bool> interrupts;
    pc().io().watch([&](const pc::PortAccess& a) {
      if (!a.write) return;
      writes.push_back(a);
      interrupts.push_back(pc().cpu().interrupts_enabled());
    });
    drv::pit_set_divisor(1000);
    drv::pit_set_divisor(0);  // ignored
    pc().io().watch(nullptr);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].port, 0x43);
    EXPECT_EQ(writes[0].value, 0x34);
    EXPECT_EQ(writes[1].port, 0x40);
    EXPECT_EQ(writes[1].value, 0xE8);
    EXPECT_EQ(writes[2].port, 0x40);
    EXPECT_EQ(writes[2].value, 0x03);
    for (bool enabled : interrupts) EXPECT_FALSE(enabled);
    EXPECT_TRUE(pc().cpu().interrupts_enabled());
    EXPECT_EQ(core().chain_limit, 65);
    EXPECT_EQ(core().chain_count, 65);
    EXPECT_EQ(core().tick_divisor, 2386);  // not the set routine's to change
    EXPECT_EQ(pc().pit().divisor(0), 1000u);
    // The first tick after a change is chained, then one in 65.
    EXPECT_TRUE(h.next_tick());
    int chained = 0;
    for (int i = 0; i < 65; ++i) chained += h.next_tick();
    EXPECT_EQ(chained, 1);
  });
}

TEST_F(DriverTimer, AfterTheReleaseEveryTickIsChainedAndTheRateIsFrozen) {
  h.run([&] {
    h.ticks(5);
    Regs r = DriverHarness::request(46);
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_EQ(pc().pit().divisor(0), 65536u);
    EXPECT_EQ(core().chain_limit, 1);
    EXPECT_EQ(core().timer_frozen, 1);
    EXPECT_EQ(DriverHarness::request(48).ax, 2386);  // tick_divisor is kept

    const int32_t countdown = core().countdown;
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(h.next_tick()) << i;
    EXPECT_EQ(core().countdown, countdown);

    std::vector<pc::PortAccess> writes;
    pc().io().watch([&](const pc::PortAccess& a) {
      if (a.write) writes.push_back(a);
    });
    drv::pit_set_divisor(2386);
    DriverHarness::request(46);
    pc().io().watch(nullptr);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(pc().pit().divisor(0), 65536u);
    EXPECT_EQ(core().chain_limit, 1);
    EXPECT_TRUE(h.next_tick());
  });
}

TEST_F(DriverTimer, DivisorReadsTheTickDivisorInForce) {
  h.run([&] {
    EXPECT_EQ(DriverHarness::request(48).ax, 2386);
    core().tick_divisor = 6190;
    EXPECT_EQ(DriverHarness::request(48).ax, 6190);
  });
}

}  // namespace
