// The 8254 as the program and the BIOS use it: channel 0's interrupt rate,
// reloads, counter reads, and channel 2's output and gate through port 61h.
#include <gtest/gtest.h>

#include <vector>

#include "pc/costs.h"
#include "pc/pc.h"

namespace {

using pc::Pc;
using pc::Ticks;

constexpr Ticks kClk = pc::kPitDivider;
constexpr Ticks kTenSeconds = Ticks(10) * pc::kOscillatorNum / pc::kOscillatorDen;
constexpr double kPitHz = double(pc::kOscillatorNum) / double(pc::kOscillatorDen) / double(pc::kPitDivider);

// The CLK edge at which a count written now is loaded.
int64_t load_edge(const Pc& pc) { return int64_t(pc.now() / kClk) + 1; }

// Programs a channel with a control word and a 16-bit count (LSB, MSB);
// returns the edge at which the count is loaded.
int64_t program(Pc& pc, uint8_t control, uint16_t count) {
  const uint16_t port = uint16_t(0x40 + (control >> 6));
  pc.out(0x43, control);
  pc.out(port, uint8_t(count));
  int64_t edge = load_edge(pc);
  pc.out(port, uint8_t(count >> 8));
  return edge;
}

// Records when each IRQ 0 reaches its handler; the handler acknowledges it.
struct TickRecorder {
  std::vector<Ticks> times;
  explicit TickRecorder(Pc& pc) {
    pc.memory().set_vector(0x08, pc.cpu().add_routine("test tick", [this, &pc](pc::Regs&) {
      times.push_back(pc.now());
      pc.out(0x20, 0x20);
    }));
  }
};

// When a rising edge of OUT0 at `edge` reaches the handler.
Ticks delivered(int64_t edge) { return Ticks(edge) * kClk + pc::cost::kInterruptEntry; }

uint16_t latch_and_read(Pc& pc, int channel) {
  pc.out(0x43, uint8_t(channel << 6));
  uint8_t lo = pc.in(uint16_t(0x40 + channel));
  uint8_t hi = pc.in(uint16_t(0x40 + channel));
  return uint16_t(lo | (hi << 8));
}

TEST(Pit, BiosRateGives182TicksInTenSeconds) {
  Pc pc;
  EXPECT_EQ(pc.pit().divisor(0), 65536u);
  EXPECT_EQ(pc.pit().mode(0), 3);
  // Loaded on the first CLK edge after power-on, the first tick comes one
  // period later.
  pc.run_until(65537 * kClk - 1);
  EXPECT_EQ(pc.bios().tick_count(), 0u);
  pc.run_until(65537 * kClk + pc::ticks_from_us(100));
  EXPECT_EQ(pc.bios().tick_count(), 1u);
  pc.run_until(kTenSeconds);
  EXPECT_NEAR(double(pc.bios().tick_count()), 10 * kPitHz / 65536, 1.0);
}

TEST(Pit, DriverDivisorGives500InterruptsASecond) {
  Pc pc;
  TickRecorder rec(pc);
  const Ticks start = pc.now();
  const int64_t loaded = program(pc, 0x34, 2386);
  EXPECT_EQ(pc.pit().divisor(0), 2386u);
  EXPECT_EQ(pc.pit().mode(0), 2);
  rec.times.clear();  // the control word may raise OUT0 from the BIOS's low half
  pc.run_until(start + kTenSeconds);
  EXPECT_NEAR(double(rec.times.size()), 10 * kPitHz / 2386, 1.0);
  ASSERT_GE(rec.times.size(), 3u);
  EXPECT_EQ(rec.times[0], delivered(loaded + 2386));
  EXPECT_EQ(rec.times[1] - rec.times[0], 2386 * kClk);
  EXPECT_EQ(rec.times.back() - rec.times[rec.times.size() - 2], 2386 * kClk);
}

TEST(Pit, ControlWordFromTheLowHalfRaisesOut0) {
  Pc pc;
  TickRecorder rec(pc);
  pc.run_until(40000 * kClk);  // in the low half of the BIOS's square wave
  ASSERT_FALSE(pc.pit().output(0));
  pc.out(0x43, 0x34);  // mode 2: OUT goes high at once, a rising edge
  EXPECT_TRUE(pc.pit().output(0));
  EXPECT_EQ(rec.times.size(), 1u);
}

// A count written without a control word waits for the next reload: the end
// of the period in mode 2, the end of the half-cycle in mode 3.
TEST(Pit, NewCountTakesEffectAtTheNextReload) {
  struct Case {
    uint8_t control;
    int64_t write_at;              // edges after the load
    std::vector<int64_t> rising;   // expected rising edges after the load
  };
  const Case cases[] = {
      {0x34, 300, {1000, 1400, 1800}},  // mode 2: the period runs out, then 400
      {0x36, 100, {700, 1100, 1500}},   // mode 3, high half: low half of 200 from 500
      {0x36, 600, {1000, 1400, 1800}},  // mode 3, low half: reload at the rising edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.control));
    SCOPED_TRACE(c.write_at);
    Pc pc;
    TickRecorder rec(pc);
    const int64_t loaded = program(pc, c.control, 1000);
    pc.run_until(Ticks(loaded + c.write_at) * kClk);
    rec.times.clear();
    pc.out(0x40, 400 & 0xFF);
    pc.out(0x40, 400 >> 8);
    pc.run_until(Ticks(loaded + 1850) * kClk);
    ASSERT_EQ(rec.times.size(), c.rising.size());
    for (size_t i = 0; i < c.rising.size(); ++i) EXPECT_EQ(rec.times[i], delivered(loaded + c.rising[i])) << i;
  }
}

TEST(Pit, ControlWordRestartsTheCount) {
  Pc pc;
  TickRecorder rec(pc);
  const int64_t first = program(pc, 0x34, 1000);
  pc.run_until(Ticks(first + 700) * kClk);
  const int64_t again = program(pc, 0x34, 1000);
  rec.times.clear();
  pc.run_until(Ticks(again + 2500) * kClk);
  ASSERT_EQ(rec.times.size(), 2u);
  EXPECT_EQ(rec.times[0], delivered(again + 1000));  // not first + 1000
}

TEST(Pit, LatchedCountsAndReadBack) {
  Pc pc;
  const int64_t loaded = program(pc, 0x34, 1000);  // mode 2 counts down by one
  pc.run_until(Ticks(loaded + 250) * kClk + 5);
  const int64_t at = int64_t(pc.now() / kClk);
  const uint16_t v = latch_and_read(pc, 0);
  EXPECT_EQ(v, 1000 - (at - loaded));
  // A latch holds its value however long it waits to be read.
  pc.out(0x43, 0x00);
  pc.run_until(pc.now() + 300 * kClk);
  uint16_t held = pc.in(0x40);
  held = uint16_t(held | (pc.in(0x40) << 8));
  EXPECT_LT(held, v);
  EXPECT_GT(held, v - 10);

  const int64_t sq = program(pc, 0x36, 1000);  // mode 3 counts down by two
  pc.run_until(Ticks(sq + 100) * kClk);
  EXPECT_EQ(latch_and_read(pc, 0), 1000 - 2 * 100);
  pc.run_until(Ticks(sq + 600) * kClk);  // second half: reloaded at 500
  EXPECT_EQ(latch_and_read(pc, 0), 1000 - 2 * 100);

  // Read-back of channel 0's status: OUT, null count 0, LSB/MSB, mode 3.
  pc.out(0x43, 0xE2);
  EXPECT_EQ(pc.in(0x40), 0x00 | 0x36);  // low half: OUT = 0
  pc.out(0x43, 0x36);                   // after a control word, null count until loaded
  pc.out(0x43, 0xE2);
  EXPECT_EQ(pc.in(0x40), 0x80 | 0x40 | 0x36);
}

TEST(Pit, BcdCounts) {
  Pc pc;
  const int64_t loaded = program(pc, 0x35, 0x1000);  // mode 2, BCD 1000
  EXPECT_EQ(pc.pit().divisor(0), 1000u);
  pc.run_until(Ticks(loaded + 1) * kClk);
  EXPECT_EQ(latch_and_read(pc, 0), 0x0999);
  pc.run_until(Ticks(loaded + 990) * kClk);
  EXPECT_EQ(latch_and_read(pc, 0), 0x0010);
  program(pc, 0x35, 0x0000);  // 0 is 10000 in BCD
  EXPECT_EQ(pc.pit().divisor(0), 10000u);
}

// Channel 2 in mode 0: the speaker's sample pulses.
TEST(Pit, Channel2Mode0PulseAndGate) {
  Pc pc;
  pc.out(0x61, 0x01);  // gate on
  const int64_t loaded = program(pc, 0xB0, 100);
  EXPECT_EQ(pc.in(0x61) & 0x20, 0);
  EXPECT_EQ(pc.pit().next_output_change(2, pc.now()), Ticks(loaded + 100) * kClk);
  EXPECT_FALSE(pc.pit().output_at(2, Ticks(loaded + 100) * kClk - 1));
  EXPECT_TRUE(pc.pit().output_at(2, Ticks(loaded + 100) * kClk));
  pc.run_until(Ticks(loaded + 101) * kClk);
  EXPECT_EQ(pc.in(0x61) & 0x20, 0x20);
  EXPECT_EQ(pc.pit().next_output_change(2, pc.now()), UINT64_MAX);

  // The first byte of a new count drops the output at once; gate off holds
  // the count, gate on resumes it where it stopped.
  pc.out(0x42, 100);
  EXPECT_FALSE(pc.pit().output(2));
  pc.out(0x42, 0);
  const int64_t reloaded = int64_t((pc.now() - pc::cost::kPortAccess) / kClk) + 1;
  pc.run_until(Ticks(reloaded + 40) * kClk);
  pc.out(0x61, 0x00);
  const int64_t stopped = int64_t((pc.now() - pc::cost::kPortAccess) / kClk);
  pc.run_until(pc.now() + 1000 * kClk);
  EXPECT_EQ(pc.in(0x61) & 0x20, 0);
  pc.out(0x61, 0x01);
  const int64_t resumed = int64_t((pc.now() - pc::cost::kPortAccess) / kClk);
  EXPECT_EQ(pc.pit().next_output_change(2, pc.now()), Ticks(resumed + 100 - (stopped - reloaded)) * kClk);
}

// Channel 2 in mode 3: the speaker's tones.
TEST(Pit, Channel2SquareWaveAndGate) {
  Pc pc;
  pc.out(0x61, 0x03);
  EXPECT_TRUE(pc.system_port().speaker_data());
  const int64_t loaded = program(pc, 0xB6, 1001);  // odd: high 501, low 500
  auto at = [&](int64_t edge) { return pc.pit().output_at(2, Ticks(edge) * kClk); };
  EXPECT_TRUE(at(loaded));
  EXPECT_TRUE(at(loaded + 500));
  EXPECT_FALSE(at(loaded + 501));
  EXPECT_FALSE(at(loaded + 1000));
  EXPECT_TRUE(at(loaded + 1001));
  EXPECT_EQ(pc.pit().next_output_change(2, Ticks(loaded + 600) * kClk), Ticks(loaded + 1001) * kClk);

  pc.run_until(Ticks(loaded + 700) * kClk);
  EXPECT_EQ(pc.in(0x61) & 0x20, 0);
  pc.out(0x61, 0x02);  // gate low: the output goes high and stays
  EXPECT_TRUE(pc.pit().output(2));
  EXPECT_EQ(pc.pit().next_output_change(2, pc.now()), UINT64_MAX);
  pc.run_until(pc.now() + 5000 * kClk);
  EXPECT_EQ(pc.in(0x61) & 0x20, 0x20);
  pc.out(0x61, 0x03);  // gate high: reloaded on the next clock, a fresh period
  const int64_t restart = int64_t((pc.now() - pc::cost::kPortAccess) / kClk) + 1;
  EXPECT_EQ(pc.pit().next_output_change(2, pc.now()), Ticks(restart + 501) * kClk);
}

// The 8254 takes mode bits 110 and 111 as modes 2 and 3 (bit 2 is ignored
// when bit 1 is set): two PCs programmed alike but for that bit give the same
// output on every clock, the same counts, the same interrupts, through a
// count written mid-period and a gate blip; only the read-back status keeps
// the bits as written.
TEST(Pit, ModeBits110And111ActAsModes2And3) {
  struct Pair {
    uint8_t plain, alias;  // channel 2 control words
    int mode;
  };
  for (const Pair& p : {Pair{0xB4, 0xBC, 2}, Pair{0xB6, 0xBE, 3}}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(p.alias));
    Pc plain, alias;
    TickRecorder plain_ticks(plain), alias_ticks(alias);
    for (Pc* pc : {&plain, &alias}) {
      const uint8_t control = pc == &plain ? p.plain : p.alias;
      pc->out(0x61, 0x01);                                  // channel 2's gate open
      program(*pc, control, 37);                            // channel 2
      program(*pc, uint8_t((control & 0x0F) | 0x30), 501);  // channel 0, the same mode
    }
    EXPECT_EQ(alias.pit().mode(2), p.mode);
    EXPECT_EQ(alias.pit().mode(0), p.mode);
    const Ticks start = plain.now();
    for (int step = 0; step < 3; ++step) {
      const Ticks from = start + Ticks(step) * 300 * kClk;
      for (Ticks t = from; t < from + 300 * kClk; t += kClk)
        ASSERT_EQ(alias.pit().output_at(2, t), plain.pit().output_at(2, t)) << "edge " << (t - start) / kClk;
      for (Pc* pc : {&plain, &alias}) pc->run_until(from + 300 * kClk - 5 * kClk);
      EXPECT_EQ(latch_and_read(alias, 2), latch_and_read(plain, 2));
      for (Pc* pc : {&plain, &alias}) {
        if (step == 0) {  // a new count in mid-period
          pc->out(0x42, 23);
          pc->out(0x42, 0);
        } else if (step == 1) {  // the gate closed and opened
          pc->out(0x61, 0x00);
          pc->out(0x61, 0x01);
        }
      }
    }
    for (Pc* pc : {&plain, &alias}) pc->run_until(start + 5000 * kClk);
    EXPECT_EQ(alias_ticks.times, plain_ticks.times);
    EXPECT_GE(plain_ticks.times.size(), 9u);
    // Read-back status of channel 2 (no count latched): the mode bits as written.
    for (Pc* pc : {&plain, &alias}) {
      pc->out(0x43, 0xE8);
      EXPECT_EQ((pc->in(0x42) >> 1) & 7, ((pc == &plain ? p.plain : p.alias) >> 1) & 7);
    }
  }
}

TEST(Pit, ListenerHearsOfChangesBeforeTheyHappen) {
  Pc pc;
  pc.out(0x61, 0x01);
  const int64_t loaded = program(pc, 0xB6, 1000);
  std::vector<bool> seen;
  pc.pit().set_listener(2, [&](Ticks now) { seen.push_back(pc.pit().output_at(2, now)); });
  pc.run_until(Ticks(loaded + 600) * kClk);  // low half
  pc.out(0x61, 0x00);                         // the gate forces the output high...
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0]);  // ...but the listener still saw the old state
}

// The speaker follows channel 2 by jumping from change to change; the jumps
// must land on exactly the edges where the output flips, in every mode and
// through mid-period count writes and gate changes.
TEST(Pit, NextOutputChangeFindsEveryFlip) {
  struct Case {
    uint8_t control;
    uint16_t count, new_count;
    bool gate_blip;
  };
  const Case cases[] = {
      {0xB0, 37, 0, false},  {0xB0, 37, 0, true},   {0xB4, 50, 51, false}, {0xB4, 50, 0, true},
      {0xB6, 40, 25, false}, {0xB6, 41, 26, true},  {0xB8, 30, 0, false},  {0xB8, 30, 0, true},
      {0xB2, 20, 0, true},   {0xBA, 20, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.control) << std::dec << " " << c.count << " "
                                    << c.new_count << " " << c.gate_blip);
    Pc pc;
    pc.out(0x61, 0x01);
    program(pc, c.control, c.count);
    pc.run_until(pc.now() + 15 * kClk);
    if (c.new_count) {
      pc.out(0x42, uint8_t(c.new_count));
      pc.out(0x42, uint8_t(c.new_count >> 8));
    }
    if (c.gate_blip) {
      pc.out(0x61, 0x00);
      pc.run_until(pc.now() + 9 * kClk);
      pc.out(0x61, 0x01);
    }
    const Ticks from = pc.now();
    const Ticks until = from + 400 * kClk;
    std::vector<Ticks> brute, jumps;
    for (Ticks t = (from / kClk + 1) * kClk; t < until; t += kClk)
      if (pc.pit().output_at(2, t) != pc.pit().output_at(2, t - kClk)) brute.push_back(t);
    for (Ticks t = pc.pit().next_output_change(2, from); t < until; t = pc.pit().next_output_change(2, t))
      jumps.push_back(t);
    EXPECT_EQ(jumps, brute);
    EXPECT_FALSE(brute.empty());
    const int mode = (c.control >> 1) & 7;
    if (mode == 2 || mode == 3) EXPECT_GT(brute.size(), 10u);
  }
}

TEST(SystemPort, BitsReadBackWithRefreshAndTimerOutput) {
  Pc pc;
  pc.out(0x61, 0xF3);  // bits 4-7 are not writable
  uint8_t a = pc.in(0x61);
  EXPECT_EQ(a & 0x0F, 0x03);
  EXPECT_TRUE(pc.system_port().timer2_gate());
  EXPECT_TRUE(pc.system_port().speaker_data());
  EXPECT_TRUE(pc.pit().gate(2));
  pc.out(0x61, uint8_t(a & 0xFC));
  EXPECT_FALSE(pc.pit().gate(2));
  EXPECT_FALSE(pc.system_port().speaker_data());
  // Bit 4 flips every 15.08 us.
  pc.run_until((pc.now() / pc::SystemPort::kRefreshToggle + 1) * pc::SystemPort::kRefreshToggle);
  uint8_t b = pc.in(0x61);
  pc.run_until((pc.now() / pc::SystemPort::kRefreshToggle + 1) * pc::SystemPort::kRefreshToggle);
  uint8_t c = pc.in(0x61);
  EXPECT_NE(b & 0x10, c & 0x10);
}

}  // namespace
