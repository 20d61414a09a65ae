// The DSP's 8-bit transfers through the 8237's channel 1, in virtual time:
// the controller's address moving at the time constant's rate, the
// interrupt after the block, auto-initialise and its end (an end a reset
// forgets), each sample held on the DAC for exactly its period, the
// speaker's mute, halt and continue, a channel that cannot serve, the next
// block's length given during a transfer, and recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sound_blaster_card.h"

namespace {

using pc::Dsp;
using pc::Ticks;
using sb_test::Card;
using sb_test::tick_at;

constexpr uint32_t kBuffer = 0x23000;  // page 2, offset 3000h
constexpr uint16_t kOffset = 0x3000;

uint8_t pattern(size_t i) { return uint8_t(i * 37 + i / 7 + 3); }

void fill(Card& card, size_t n) {
  for (size_t i = 0; i < n; ++i) card.pc.memory().write8(uint32_t(kBuffer + i), pattern(i));
}

// A single-cycle transfer of the pattern's first `bytes` bytes at `tc`
// (the channel programmed for them); the instant of its command.
Ticks play(Card& card, size_t bytes, uint8_t tc) {
  fill(card, bytes);
  sb_test::program_dma(card.pc, 0x48, kBuffer, uint16_t(bytes));
  card.send({0x40, tc});
  return card.send({0x14, uint8_t(bytes - 1), uint8_t((bytes - 1) >> 8)});
}

// The channel's current address as a driver reads it.
uint16_t dma_address(Card& card) {
  card.pc.out(0x0C, 0);
  const uint8_t lo = card.pc.in(0x02);
  return uint16_t(lo | card.pc.in(0x02) << 8);
}

// Ticks of a transfer started at `start` that have come by `t`: the last k
// with tick_at(start, tc, k) <= t.
uint64_t ticks_by(Ticks start, uint8_t tc, Ticks t) {
  return ((t - start + 1) * pc::kOscillatorDen - 1) / Dsp::period_numerator(tc);
}

TEST(DspDma, ASingleCycleTransferMovesTheControllerAtItsRateAndEndsWithTheInterrupt) {
  constexpr size_t kBytes = 1000;
  constexpr uint8_t kTc = 0xA5;  // 91 us: 10,989 Hz
  Card card;
  card.reset();
  const Ticks start = play(card, kBytes, kTc);
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::output);
  // Probed 10 us after a tick, so that the three accesses of a read fall
  // between ticks.
  for (uint64_t k : {0, 1, 2, 10, 333, 999}) {
    SCOPED_TRACE("after tick " + std::to_string(k));
    card.pc.run_until(std::max(card.pc.now(), tick_at(start, kTc, k) + pc::ticks_from_us(10)));
    EXPECT_EQ(ticks_by(start, kTc, card.pc.now()), k);
    EXPECT_EQ(dma_address(card), kOffset + k);
    EXPECT_EQ(card.pc.dma().current_count(1), kBytes - 1 - k);
    EXPECT_FALSE(card.pc.dsp().interrupt_raised());
  }
  const Ticks end = tick_at(start, kTc, kBytes);
  card.pc.run_until(end - 1);
  EXPECT_FALSE(card.pc.dsp().interrupt_raised());
  card.pc.run_until(end);
  EXPECT_TRUE(card.pc.dsp().interrupt_raised()) << "with the last byte";
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::idle);
  EXPECT_EQ(card.pc.dma().current_count(1), 0xFFFF) << "the controller reached terminal count";
  EXPECT_EQ(dma_address(card), kOffset + kBytes);
  EXPECT_EQ(card.pc.dsp().dac_sample(), pattern(kBytes - 1));
  card.pc.run_until(end + pc::ticks_from_ms(10));
  EXPECT_EQ(dma_address(card), kOffset + kBytes) << "nothing moves after the block";
  EXPECT_EQ(card.pc.dsp().interrupts(), 1u);
  EXPECT_EQ(card.in(0xE) & 0x80, 0);
  EXPECT_FALSE(card.pc.dsp().interrupt_raised()) << "acknowledged";
}

// The DAC's stream (at its own rate) is exactly the bytes, each held from
// its tick to the next.
TEST(DspDma, TheDacHoldsEachSampleForExactlyItsPeriod) {
  constexpr size_t kBytes = 600;
  constexpr uint8_t kTc = 0xD3;  // 43 us: 23,256 Hz
  Card card;
  card.reset();
  pc::Dac& dac = card.pc.dsp().dac();
  std::vector<float> stream;
  dac.take(card.pc.now(), stream);  // the listener starts
  card.write(0xD1);
  const Ticks start = play(card, kBytes, kTc);
  const Ticks end = tick_at(start, kTc, kBytes + 20);
  for (Ticks t = card.pc.now(); t < end; t += pc::ticks_from_us(700)) {
    card.pc.run_until(t);
    dac.take(t, stream);  // in turns, as the line output takes it
  }
  card.pc.run_until(end);
  dac.take(end, stream);
  // The level over time: 0 up to the first tick, then byte k from tick k+1.
  auto level_at = [&](Ticks t) -> double {
    if (t < tick_at(start, kTc, 1)) return 0.0;
    uint64_t k = ticks_by(start, kTc, t);
    if (k > kBytes) k = kBytes;
    return (double(pattern(k - 1)) - 128.0) / 128.0;
  };
  const size_t first = size_t(dac.samples_by(start)), last = size_t(dac.samples_by(end)) - 1;
  ASSERT_GE(stream.size(), last);
  size_t checked = 0;
  for (size_t i = first; i < last; ++i) {
    const Ticks from = i * pc::Dac::kSampleTicks, to = from + pc::Dac::kSampleTicks;
    double area = 0;
    for (Ticks t = from; t < to; ++t) area += level_at(t);
    ASSERT_NEAR(stream[i], area / double(pc::Dac::kSampleTicks), 1e-5) << "DAC sample " << i;
    ++checked;
  }
  EXPECT_GT(checked, 3000u);
}

// Auto-initialise: the DSP's blocks (48h) follow one another with an
// interrupt at each end, the controller's ring wraps on its own, and DAh
// ends the transfer at the end of the current block.
TEST(DspDma, AutoInitialiseGoesOnBlockAfterBlockUntilDah) {
  constexpr size_t kBlock = 256, kRing = 2 * kBlock;
  constexpr uint8_t kTc = 0xE9;  // 23 us
  Card card;
  card.reset();
  fill(card, kRing);
  int terminal_counts = 0;
  card.pc.dma().set_terminal_count_listener([&](int) { ++terminal_counts; });
  sb_test::program_dma(card.pc, 0x58, kBuffer, kRing);
  card.send({0x40, kTc});
  card.send({0x48, kBlock - 1, 0});
  const Ticks start = card.send({0x1C});
  EXPECT_TRUE(card.pc.dsp().auto_initialise());
  for (uint64_t block = 1; block <= 6; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    const Ticks end = tick_at(start, kTc, block * kBlock);
    card.pc.run_until(end - 1);
    EXPECT_EQ(card.pc.dsp().interrupts(), block - 1);
    card.pc.run_until(end);
    EXPECT_EQ(card.pc.dsp().interrupts(), block);
    EXPECT_EQ(card.pc.dsp().dac_sample(), pattern((block * kBlock - 1) % kRing));
    card.in(0xE);
    EXPECT_EQ(card.pc.dma().current_address(1), kOffset + (block * kBlock) % kRing);
    EXPECT_EQ(terminal_counts, int(block / 2));
  }
  card.write(0xDA);
  card.pc.run_until(tick_at(start, kTc, 7 * kBlock));
  EXPECT_EQ(card.pc.dsp().interrupts(), 7u);
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::idle);
  EXPECT_FALSE(card.pc.dsp().auto_initialise());
  card.pc.run_until(tick_at(start, kTc, 9 * kBlock));
  EXPECT_EQ(card.pc.dsp().interrupts(), 7u);
  EXPECT_EQ(card.pc.dma().current_address(1), kOffset + (7 * kBlock) % kRing);
}

// A reset forgets a DAh that no block's end has taken, whether it came
// during a transfer the reset cut short or with none running: the next
// auto-initialised transfer goes on past its first block.
TEST(DspDma, AResetForgetsAnExitFromAutoInitialise) {
  constexpr size_t kBlock = 256, kRing = 2 * kBlock;
  constexpr uint8_t kTc = 0xE9;
  for (const bool during_transfer : {true, false}) {
    SCOPED_TRACE(during_transfer ? "DAh during a transfer" : "DAh with none running");
    Card card;
    card.reset();
    fill(card, kRing);
    sb_test::program_dma(card.pc, 0x58, kBuffer, kRing);
    card.send({0x40, kTc, 0x48, kBlock - 1, 0});
    if (during_transfer) card.send({0x1C});
    card.write(0xDA);
    card.reset();
    EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::idle);
    EXPECT_EQ(card.pc.dsp().interrupts(), 0u) << "the reset ended the block before its end";

    card.send({0x40, kTc, 0x48, kBlock - 1, 0});
    const Ticks start = card.send({0x1C});
    for (uint64_t block = 1; block <= 3; ++block) {
      card.pc.run_until(tick_at(start, kTc, block * kBlock));
      EXPECT_EQ(card.pc.dsp().interrupts(), block);
      card.in(0xE);
    }
    EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::output) << "still playing after three blocks";
    EXPECT_TRUE(card.pc.dsp().auto_initialise());
  }
}

// D0h stops the sample clock where it stands, D4h lets it go on: the end
// comes later by exactly the time it was halted.
TEST(DspDma, HaltAndContinueDelayTheTransferByTheHalt) {
  constexpr size_t kBytes = 500;
  constexpr uint8_t kTc = 0x83;  // 125 us
  Card card;
  card.reset();
  const Ticks start = play(card, kBytes, kTc);
  card.pc.run_until(tick_at(start, kTc, 100) + pc::ticks_from_us(40));
  const Ticks halt = card.send({0xD0});
  EXPECT_TRUE(card.pc.dsp().halted());
  card.pc.run_until(halt + pc::ticks_from_ms(30));
  EXPECT_EQ(dma_address(card), kOffset + 100);
  card.write(0xE1);  // taken while halted
  EXPECT_EQ(card.read(), 3);
  EXPECT_EQ(card.read(), 2);
  const Ticks resume = card.send({0xD4});
  EXPECT_FALSE(card.pc.dsp().halted());
  const Ticks end = tick_at(start, kTc, kBytes) + (resume - halt);
  card.pc.run_until(end - 1);
  EXPECT_FALSE(card.pc.dsp().interrupt_raised());
  card.pc.run_until(end);
  EXPECT_TRUE(card.pc.dsp().interrupt_raised());
  EXPECT_EQ(card.pc.dma().current_count(1), 0xFFFF);
}

// With the speaker off the DAC is muted while the transfer runs on; D1h
// puts the DAC at 80h, then the next sample is heard.
TEST(DspDma, SpeakerOffMutesTheDac) {
  constexpr size_t kBytes = 200;
  constexpr uint8_t kTc = 0xA5;
  Card card;
  card.reset();
  const Ticks start = play(card, kBytes, kTc);
  for (size_t i = 0; i < kBytes; ++i) card.pc.memory().write8(uint32_t(kBuffer + i), 0xF0);
  const pc::Dac& dac = card.pc.dsp().dac();
  card.pc.run_until(tick_at(start, kTc, 50));
  card.pc.dsp().catch_up();
  EXPECT_EQ(card.pc.dsp().dac_sample(), 0xF0);
  EXPECT_EQ(dac.level(), 0.0f) << "speaker off since reset";
  const Ticks on = card.send({0xD1});
  ASSERT_LT(on, tick_at(start, kTc, 51));
  EXPECT_EQ(dac.level(), 0.0f) << "D1h puts 80h on the DAC";
  card.pc.run_until(tick_at(start, kTc, 51));
  card.pc.dsp().catch_up();
  EXPECT_EQ(dac.level(), (0xF0 - 128) / 128.0f);
  card.write(0xD3);
  EXPECT_EQ(dac.level(), 0.0f);
  card.pc.run_until(tick_at(start, kTc, kBytes));
  EXPECT_TRUE(card.pc.dsp().interrupt_raised()) << "the transfer ran on unheard";
}

// A channel that cannot serve (masked) holds the DSP, which asks with DREQ
// and goes on once the channel is open again; no byte is lost.
TEST(DspDma, TheDspWaitsForAChannelThatCannotServe) {
  constexpr size_t kBytes = 300;
  constexpr uint8_t kTc = 0xA5;
  Card card;
  card.reset();
  const Ticks start = play(card, kBytes, kTc);
  card.pc.run_until(tick_at(start, kTc, 120) + pc::ticks_from_us(20));
  card.pc.out(0x0A, 0x05);  // mask channel 1
  card.pc.run_until(card.pc.now() + pc::ticks_from_ms(20));
  EXPECT_TRUE(card.pc.dsp().stalled());
  EXPECT_EQ(card.pc.in(0x08) & 0x20, 0x20) << "DREQ 1 in the status";
  EXPECT_EQ(dma_address(card), kOffset + 120);
  const Ticks open = card.pc.now();
  card.pc.out(0x0A, 0x01);
  card.pc.run_until(open + Dsp::kStallPoll + pc::ticks_from_us(10));
  EXPECT_FALSE(card.pc.dsp().stalled());
  EXPECT_EQ(card.pc.in(0x08) & 0x20, 0);
  card.pc.run_until(open + pc::ticks_from_ms(40));
  EXPECT_TRUE(card.pc.dsp().interrupt_raised());
  EXPECT_EQ(dma_address(card), kOffset + kBytes);
  EXPECT_EQ(card.pc.dsp().dac_sample(), pattern(kBytes - 1));
}

// A single-cycle command while a block plays sets the length of the block
// that follows it: the transfer goes on without a gap, with an interrupt
// between the two.
TEST(DspDma, ASingleCycleCommandDuringABlockGivesTheNextBlocksLength) {
  constexpr uint8_t kTc = 0xA5;
  Card card;
  card.reset();
  fill(card, 300);
  sb_test::program_dma(card.pc, 0x48, kBuffer, 300);
  card.send({0x40, kTc});
  const Ticks start = card.send({0x14, 99, 0});
  card.pc.run_until(tick_at(start, kTc, 50));
  card.send({0x14, 149, 0});
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::output);
  card.pc.run_until(tick_at(start, kTc, 100));
  EXPECT_EQ(card.pc.dsp().interrupts(), 1u);
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::output) << "the next block follows at once";
  card.in(0xE);
  card.pc.run_until(tick_at(start, kTc, 250) - 1);
  EXPECT_EQ(card.pc.dsp().interrupts(), 1u);
  card.pc.run_until(tick_at(start, kTc, 250));
  EXPECT_EQ(card.pc.dsp().interrupts(), 2u);
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::idle);
  EXPECT_EQ(dma_address(card), kOffset + 250);
}

// Recording: each tick's sample from the input, stored through the
// channel; silence (80h) without an input.
TEST(DspDma, RecordingStoresTheInputsSampleOfEachTick) {
  constexpr size_t kBytes = 400;
  constexpr uint8_t kTc = 0xB0;  // 80 us
  Card card;
  card.reset();
  for (size_t i = 0; i < 2 * kBytes; ++i) card.pc.memory().write8(uint32_t(kBuffer + i), 0x11);
  std::vector<Ticks> asked;
  card.pc.dsp().set_input([&](Ticks when) {
    asked.push_back(when);
    return uint8_t(when / 977);
  });
  sb_test::program_dma(card.pc, 0x44, kBuffer, kBytes);  // single, device to memory
  card.send({0x40, kTc});
  const Ticks start = card.send({0x24, uint8_t(kBytes - 1), uint8_t((kBytes - 1) >> 8)});
  card.pc.run_until(tick_at(start, kTc, kBytes));
  EXPECT_TRUE(card.pc.dsp().interrupt_raised());
  ASSERT_EQ(asked.size(), kBytes);
  for (size_t k = 0; k < kBytes; ++k) {
    ASSERT_EQ(asked[k], tick_at(start, kTc, k + 1)) << k;
    ASSERT_EQ(card.pc.memory().read8(uint32_t(kBuffer + k)), uint8_t(asked[k] / 977)) << k;
  }
  EXPECT_EQ(card.pc.memory().read8(uint32_t(kBuffer + kBytes)), 0x11);

  card.pc.dsp().set_input(nullptr);
  card.in(0xE);
  sb_test::program_dma(card.pc, 0x44, kBuffer + kBytes, kBytes);
  const Ticks again = card.send({0x24, uint8_t(kBytes - 1), uint8_t((kBytes - 1) >> 8)});
  card.pc.run_until(tick_at(again, kTc, kBytes));
  EXPECT_TRUE(card.pc.dsp().interrupt_raised());
  for (size_t k = 0; k < kBytes; ++k) ASSERT_EQ(card.pc.memory().read8(uint32_t(kBuffer + kBytes + k)), 0x80) << k;
}

}  // namespace
