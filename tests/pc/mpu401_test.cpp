// The MPU-401 at 330h/331h: its status bits worked out from the clock, the
// reset and its acknowledge, UART mode and the bytes it sends on MIDI OUT at
// the cable's rate, and the machine without one.
#include "pc/mpu401.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pc/pc.h"

namespace {

using pc::Mpu401;
using pc::Pc;
using pc::PcConfig;
using pc::Ticks;

constexpr uint8_t kReady = 0xBF;      // DRR clear: takes a byte; DSR set: nothing to read
constexpr uint8_t kBusy = 0xFF;       // DRR set, nothing to read
constexpr uint8_t kByteWaits = 0x3F;  // ready, a byte to read

struct Recorder : pc::MidiListener {
  std::vector<std::pair<Ticks, uint8_t>> got;
  void midi_byte(Ticks at, uint8_t byte) override { got.emplace_back(at, byte); }
};

// The status port as the machine reads it now, without the read's own time.
uint8_t status(Pc& m) { return m.io().read(Mpu401::kStatusPort, m.now()); }
uint8_t data(Pc& m) { return m.io().read(Mpu401::kDataPort, m.now()); }

// Lets time pass until the interface has answered, then reads what waits.
std::vector<uint8_t> answers(Pc& m) {
  m.advance(Mpu401::kResetTime);
  std::vector<uint8_t> out;
  while ((status(m) & Mpu401::kNoInput) == 0) out.push_back(data(m));
  return out;
}

void enter_uart_mode(Pc& m) {
  m.out(Mpu401::kStatusPort, Mpu401::kUartMode);
  EXPECT_EQ(answers(m), std::vector<uint8_t>{0xFE});
  ASSERT_TRUE(m.mpu().uart_mode());
}

// The interface in UART mode with a recorder on its MIDI OUT.
class Mpu401InUartMode : public ::testing::Test {
 protected:
  void SetUp() override {
    m.mpu().add_listener(&r);
    enter_uart_mode(m);
  }
  Pc m;
  Recorder r;
};

TEST(Mpu401, AtPowerOnItIsReadyWithNothingToReadAndInItsIntelligentMode) {
  Pc m;
  ASSERT_TRUE(m.has_mpu());
  EXPECT_EQ(status(m), kReady);
  EXPECT_EQ(data(m), 0xFF);
  EXPECT_FALSE(m.mpu().uart_mode());
}

TEST(Mpu401, AResetKeepsItBusyForAMillisecondThenAcknowledges) {
  Pc m;
  const Ticks at = m.now();
  m.io().write(Mpu401::kStatusPort, Mpu401::kReset, at);
  EXPECT_EQ(status(m), kBusy);
  m.run_until(at + Mpu401::kResetTime - 1);
  EXPECT_EQ(status(m), kBusy) << "nothing to read and no byte taken during the reset";
  m.run_until(at + Mpu401::kResetTime);
  EXPECT_EQ(status(m), kByteWaits);
  EXPECT_EQ(data(m), 0xFE);
  EXPECT_EQ(status(m), kReady);
  EXPECT_EQ(data(m), 0xFE) << "an empty buffer gives the last byte again";
  EXPECT_EQ(m.mpu().early_writes(), 0u);
}

// What each command of the intelligent mode leaves for the computer.
struct CommandCase {
  const char* name;
  uint8_t command;
  std::vector<uint8_t> answer;
  bool uart_after;
};

TEST(Mpu401, EveryCommandOfTheIntelligentModeIsAcknowledgedAndSomeAnswer) {
  const CommandCase cases[] = {
      {"reset", 0xFF, {0xFE}, false},
      {"UART mode", 0x3F, {0xFE}, true},
      {"version", 0xAC, {0xFE, 0x15}, false},
      {"revision", 0xAD, {0xFE, 0x01}, false},
      {"a sequencer command, not modelled", 0x0A, {0xFE}, false},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pc m;
    m.out(Mpu401::kStatusPort, c.command);
    EXPECT_EQ(answers(m), c.answer);
    EXPECT_EQ(m.mpu().uart_mode(), c.uart_after);
  }
}

TEST_F(Mpu401InUartMode, EachByteReachesMidiOut320MicrosecondsAfterItsWrite) {
  const Ticks at = m.now();
  m.io().write(Mpu401::kDataPort, 0x90, at);
  EXPECT_EQ(status(m) & Mpu401::kOutputBusy, Mpu401::kOutputBusy);
  m.run_until(at + Mpu401::kByteTime - 1);
  EXPECT_TRUE(r.got.empty());
  EXPECT_EQ(status(m) & Mpu401::kOutputBusy, Mpu401::kOutputBusy) << "busy while the byte is on the line";
  m.run_until(at + Mpu401::kByteTime);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0], std::make_pair(at + Mpu401::kByteTime, uint8_t(0x90)));
  EXPECT_EQ(status(m) & Mpu401::kOutputBusy, 0);
  EXPECT_EQ(m.mpu().bytes_sent(), 1u);
  EXPECT_NEAR(pc::seconds_from_ticks(Mpu401::kByteTime), 320e-6, 0.1e-6) << "ten bits at 31,250 baud";
}

TEST_F(Mpu401InUartMode, ASenderThatWaitsForTheStatusGetsItsBytesOutBackToBack) {
  const std::vector<uint8_t> message = {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00};
  for (uint8_t b : message) {
    while (m.in(Mpu401::kStatusPort) & Mpu401::kOutputBusy) {
    }
    m.out(Mpu401::kDataPort, b);
  }
  m.advance(Mpu401::kByteTime);
  ASSERT_EQ(r.got.size(), message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    EXPECT_EQ(r.got[i].second, message[i]);
    // Each byte waits for the one before it, and then for no more than the
    // polling loop's one read.
    if (i > 0) EXPECT_NEAR(pc::seconds_from_ticks(r.got[i].first - r.got[i - 1].first), 321e-6, 1.5e-6);
  }
  EXPECT_EQ(m.mpu().early_writes(), 0u);
}

TEST_F(Mpu401InUartMode, BytesWrittenWithoutWaitingAreCountedAndStillFollowEachOther) {
  const Ticks at = m.now();
  for (uint8_t b : {0xC0, 0x05}) m.io().write(Mpu401::kDataPort, b, at);
  m.advance(2 * Mpu401::kByteTime);
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[1], std::make_pair(at + 2 * Mpu401::kByteTime, uint8_t(0x05)));
  EXPECT_EQ(m.mpu().early_writes(), 1u);
}

TEST_F(Mpu401InUartMode, AResetGoesBackToTheIntelligentModeWithoutAcknowledgeAndCutsTheLine) {
  m.out(Mpu401::kStatusPort, 0xAC);               // not a command in UART mode
  m.out(Mpu401::kDataPort, 0xFE);                 // a byte that arrives...
  m.advance(Mpu401::kByteTime);
  m.io().write(Mpu401::kDataPort, 0xF8, m.now());  // ...and one still on the line
  m.io().write(Mpu401::kStatusPort, Mpu401::kReset, m.now());
  EXPECT_FALSE(m.mpu().uart_mode());
  EXPECT_TRUE(answers(m).empty()) << "no acknowledge leaving UART mode";
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].second, 0xFE);
  // The intelligent mode again: the next reset is acknowledged, data goes nowhere.
  m.out(Mpu401::kDataPort, 0x90);
  m.out(Mpu401::kStatusPort, Mpu401::kReset);
  EXPECT_EQ(answers(m), std::vector<uint8_t>{0xFE});
  EXPECT_EQ(r.got.size(), 1u);
}

TEST(Mpu401, AResetLeavesTheBytesThatWaitForTheComputer) {
  // A version byte left unread is what a driver's reset reads first.
  Pc m;
  m.out(Mpu401::kStatusPort, 0xAC);
  m.advance(Mpu401::kCommandTime);
  EXPECT_EQ(data(m), 0xFE);
  m.out(Mpu401::kStatusPort, Mpu401::kReset);
  EXPECT_EQ(status(m), kByteWaits | Mpu401::kOutputBusy);
  EXPECT_EQ(answers(m), (std::vector<uint8_t>{0x15, 0xFE}));
}

TEST_F(Mpu401InUartMode, AListenerRemovedHearsNoMore) {
  m.out(Mpu401::kDataPort, 0xF8);
  m.advance(Mpu401::kByteTime);
  m.mpu().remove_listener(&r);
  m.out(Mpu401::kDataPort, 0xF8);
  m.advance(Mpu401::kByteTime);
  EXPECT_EQ(r.got.size(), 1u);
  EXPECT_EQ(m.mpu().bytes_sent(), 2u);
}

TEST(Mpu401, AMachineWithoutOneReadsFFhOnBothPorts) {
  PcConfig config;
  config.mpu401 = false;
  Pc m(config);
  EXPECT_FALSE(m.has_mpu());
  m.out(Mpu401::kStatusPort, Mpu401::kReset);
  m.advance(Mpu401::kResetTime);
  EXPECT_EQ(m.in(Mpu401::kStatusPort), 0xFF);
  EXPECT_EQ(m.in(Mpu401::kDataPort), 0xFF);
}

}  // namespace
