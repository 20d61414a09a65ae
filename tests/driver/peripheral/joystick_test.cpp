// The joystick requests on the emulated game port: a centred stick reads 64
// (each axis centred where it stood at the first poll), the ends of its
// travel near 0 and at the top of the range, no stick reads 0 and leaves the
// centre to the next poll, the buttons follow the port's active-low bits,
// and the poll's 841 port accesses run with interrupts disabled.
#include <gtest/gtest.h>

#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/core/core.h"
#include "driver/peripheral/joystick.h"
#include "pc/game_port.h"
#include "tests/support/driver_harness.h"

namespace {

using pc::GamePort;
using test_support::DriverHarness;
using test_support::TimerProbes;

class Joystick : public ::testing::Test {
 protected:
  void SetUp() override {
    h.run([] {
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
  GamePort& port() { return h.pc().game_port(); }
  JoyState& joy() { return h.data().joystick; }
  void stick(double x, double y) {
    port().set_position(GamePort::kStickAX, x);
    port().set_position(GamePort::kStickAY, y);
  }
  // A poll, then the two readings. A client polls once a frame or so; here
  // 2 ms pass before each poll, so that the one-shots of the last one have
  // run out (a stick at full travel outlasts the poll by 0.3 ms, and a
  // one-shot still running is not started again).
  std::pair<uint16_t, uint16_t> poll() {
    std::pair<uint16_t, uint16_t> xy;
    h.run([&] {
      h.pc().advance(pc::ticks_from_ms(2));
      joy_poll();
      xy = {joy_x(), joy_y()};
    });
    return xy;
  }
  DriverHarness h;
};

TEST_F(Joystick, BeforeAnyPollBothAxesReadZero) {
  port().plug(0, true);
  h.run([] {
    EXPECT_EQ(joy_x(), 0);
    EXPECT_EQ(joy_y(), 0);
  });
}

TEST_F(Joystick, ACentredStickReads64OnBothAxesAfterTheFirstPoll) {
  port().plug(0, true);
  EXPECT_EQ(poll(), std::make_pair(uint16_t(64), uint16_t(64)));
  // The one-shot of a centred stick ends well inside the 800 reads.
  EXPECT_GT(joy().x_count, 300);
  EXPECT_LT(joy().x_count, 700);
  EXPECT_EQ(joy().x_centre, joy().x_count);
  EXPECT_EQ(joy().y_centre, joy().y_count);
  EXPECT_EQ(poll(), std::make_pair(uint16_t(64), uint16_t(64))) << "and at every poll after it";
}

// Each axis takes its own centre from its own count: a stick held off
// centre at the first poll reads 64 on both axes there, and each axis then
// reads against where it stood.
TEST_F(Joystick, EachAxisIsCentredWhereItStoodAtTheFirstPoll) {
  port().plug(0, true);
  stick(-0.5, 0.25);
  EXPECT_EQ(poll(), std::make_pair(uint16_t(64), uint16_t(64)));
  const uint16_t x_centre = joy().x_count, y_centre = joy().y_count;
  EXPECT_EQ(joy().x_centre, x_centre);
  EXPECT_EQ(joy().y_centre, y_centre);
  ASSERT_GT(y_centre, x_centre + 100) << "the two axes stand apart";
  ASSERT_LT(y_centre, JOY_READS) << "within the poll";
  // Swapped: X now stands where Y did, and Y where X did.
  stick(0.25, -0.5);
  const auto [x, y] = poll();
  EXPECT_EQ(x, uint16_t(joy().x_count * 64 / x_centre));
  EXPECT_EQ(y, uint16_t(joy().y_count * 64 / y_centre));
  EXPECT_GT(x, 64);
  EXPECT_LT(y, 64);
  EXPECT_NEAR(joy().x_count, y_centre, 2);
  EXPECT_NEAR(joy().y_count, x_centre, 2);
}

TEST_F(Joystick, TheStickAcrossItsTravelReadsFromNearZeroToTheTopOfTheRange) {
  port().plug(0, true);
  poll();  // centred: the centre
  const uint16_t centre = joy().x_centre;
  const uint16_t top = uint16_t(JOY_READS * 64 / centre);
  struct Case {
    double position;
    uint16_t low, high;  // the reading's bounds
  } const cases[] = {
      {-1, 0, 2},         // 0 Ohm: the one-shot hardly outlasts the 40 writes
      {-0.5, 20, 44},     // a quarter of the resistance
      {0, 64, 64},
      {0.25, 70, 90},
      {1, top, top},      // the one-shot outlasts the 800 reads: the count is 800
  };
  for (const Case& c : cases) {
    for (bool on_x : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.position << (on_x ? " on X" : " on Y"));
      stick(on_x ? c.position : 0, on_x ? 0 : c.position);
      const auto [x, y] = poll();
      const uint16_t moved = on_x ? x : y, still = on_x ? y : x;
      EXPECT_GE(moved, c.low);
      EXPECT_LE(moved, c.high);
      EXPECT_EQ(still, 64);
      if (c.position == 1) {
        EXPECT_EQ(on_x ? joy().x_count : joy().y_count, JOY_READS);
      }
      EXPECT_EQ(joy().x_centre, centre) << "the centre is never taken again";
    }
  }
}

TEST_F(Joystick, WithoutAStickBothAxesReadZeroAndTheCentreWaitsForTheNextPoll) {
  EXPECT_EQ(poll(), std::make_pair(uint16_t(0), uint16_t(0)));
  EXPECT_EQ(joy().x_count, 0);
  EXPECT_EQ(joy().y_count, 0);
  EXPECT_EQ(joy().x_centre, 0);
  EXPECT_EQ(poll(), std::make_pair(uint16_t(0), uint16_t(0)));
  EXPECT_EQ(joy().x_centre, 0);

  port().plug(0, true);  // plugged in centred: the next poll takes the centre
  EXPECT_EQ(poll(), std::make_pair(uint16_t(64), uint16_t(64)));
  EXPECT_NE(joy().x_centre, 0);
}

TEST_F(Joystick, StickBIsNotMeasured) {
  port().plug(1, true);
  port().set_position(GamePort::kStickBX, 1);
  port().set_position(GamePort::kStickBY, 1);
  EXPECT_EQ(poll(), std::make_pair(uint16_t(0), uint16_t(0)));
}

TEST_F(Joystick, EachButtonReadsOneWhileItsBitOfTheFirstReadIsClear) {
  struct Case {
    bool pressed[4];
    uint8_t port;  // the poll's first read of 201h
  } const cases[] = {
      {{false, false, false, false}, 0xF0},
      {{true, false, false, false}, 0xE0},
      {{false, true, false, true}, 0x50},
      {{true, true, true, true}, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.port));
    for (int b = 0; b < 4; ++b) port().set_button(b, c.pressed[b]);
    std::vector<uint8_t> reads;
    h.pc().io().watch([&](const pc::PortAccess& a) {
      if (a.port == JOY_PORT && !a.write) reads.push_back(a.value);
    });
    h.run([] { joy_poll(); });
    h.pc().io().watch(nullptr);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0], c.port);
    for (int b = 0; b < 4; ++b) port().set_button(b, !c.pressed[b]);  // the readings are the poll's
    h.run([&] {
      for (uint8_t b = 0; b < 4; ++b) EXPECT_EQ(joy_buttons(b), c.pressed[b] ? 1 : 0) << int(b);
      // Past the four buttons there is nothing pressed.
      for (uint8_t b : {4, 5, 128, 255}) EXPECT_EQ(joy_buttons(b), 0) << int(b);
    });
  }
}

TEST_F(Joystick, TheReadingIsTheCountTimes64OverTheCentreInSixteenBits) {
  struct Case {
    uint16_t count, centre, reading;
  } const cases[] = {
      {300, 300, 64}, {450, 300, 96}, {0, 300, 0}, {800, 300, 170},
      {800, 1, 51200},  // the product fits sixteen bits unsigned
      {800, 0, 51200}, {13, 0, 832},  // no centre: the product undivided
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.centre);
    joy().x_count = joy().y_count = c.count;
    joy().x_centre = joy().y_centre = c.centre;
    h.run([&] {
      EXPECT_EQ(joy_x(), c.reading);
      EXPECT_EQ(joy_y(), c.reading);
    });
  }
}

// The poll's accesses to 201h, and whether interrupts were enabled and how
// many timer interrupts had come at each of them.
struct Access {
  pc::PortAccess access;
  bool interrupts;
  uint64_t ticks;
};

TEST_F(Joystick, ThePollReadsOnceWritesFortyTimesAndReads800TimesWithInterruptsDisabled) {
  port().plug(0, true);
  // Through the driver interrupt, and the handler called directly from a
  // main line that has interrupts enabled: either way a timer interrupt that
  // falls due during the poll waits for its end.
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "called directly" : "requested");
    std::vector<Access> seen;
    uint64_t before = 0;
    h.run([&] {
      h.next_tick();
      h.pc().advance(pc::ticks_from_us(1500));  // the next tick falls due 0.5 ms into the poll
      before = TimerProbes::ticks;
      h.pc().io().watch([&](const pc::PortAccess& a) {
        if (a.port == JOY_PORT)
          seen.push_back({a, h.pc().cpu().interrupts_enabled(), TimerProbes::ticks});
      });
      ASSERT_TRUE(h.pc().cpu().interrupts_enabled());
      if (direct) {
        Regs r{};
        r.ax = 0x2900;
        drv::joy_poll(r);
        h.pc().io().watch(nullptr);
        EXPECT_EQ(TimerProbes::ticks, before);
        cpu_sti();
      } else {
        joy_poll();
        h.pc().io().watch(nullptr);
      }
      EXPECT_EQ(TimerProbes::ticks, before + 1) << "the tick is taken once the poll is over";
    });
    ASSERT_EQ(seen.size(), 1u + JOY_TRIGGER_WRITES + JOY_READS);
    EXPECT_FALSE(seen[0].access.write);
    for (size_t i = 1; i <= JOY_TRIGGER_WRITES; ++i) {
      EXPECT_TRUE(seen[i].access.write);
      EXPECT_EQ(seen[i].access.value, seen[0].access.value) << "the byte just read";
    }
    for (size_t i = 1 + JOY_TRIGGER_WRITES; i < seen.size(); ++i) EXPECT_FALSE(seen[i].access.write);
    for (const Access& a : seen) {
      EXPECT_FALSE(a.interrupts);
      EXPECT_EQ(a.ticks, before);
    }
    const double span_us = pc::seconds_from_ticks(seen.back().access.when - seen.front().access.when) * 1e6;
    EXPECT_GT(span_us, 500) << "long enough for the timer's tick to fall due inside it";
  }
}

}  // namespace
