#include "pc/opl2.h"

#include <gtest/gtest.h>

#include "pc/costs.h"
#include "pc/pc.h"
#include "support/listener.h"
#include "support/sound_analysis.h"

namespace {

using pc::Pc;
using pc::PcConfig;

// Port writes the way a careful program spaces them: the chip's own waits.
void opl_write(Pc& m, uint8_t index, uint8_t value) {
  m.out(0x388, index);
  m.advance(pc::ticks_from_us(4));
  m.out(0x389, value);
  m.advance(pc::ticks_from_us(24));
}

// A plain sine tone on voice 0: modulator silent, carrier at full level.
void sine_voice(Pc& m) {
  opl_write(m, 0x01, 0x20);
  opl_write(m, 0x20, 0x21);  // sustained envelope, multiple 1
  opl_write(m, 0x23, 0x21);
  opl_write(m, 0x40, 0x3F);
  opl_write(m, 0x43, 0x00);
  opl_write(m, 0x60, 0xF0);
  opl_write(m, 0x63, 0xF0);
  opl_write(m, 0x80, 0x00);
  opl_write(m, 0x83, 0x0F);  // fast release
  opl_write(m, 0xC0, 0x01);
}

void key_on(Pc& m, uint16_t fnum, uint8_t block) {
  opl_write(m, 0xA0, uint8_t(fnum));
  opl_write(m, 0xB0, uint8_t(0x20 | (block << 2) | (fnum >> 8)));
}


TEST(Opl2, TimerOneOverflowSetsTheStatusAsTheDetectionSequenceExpects) {
  // A YM3812 reads 06h, C6h, 06h through this sequence (an OPL3 00h, C0h, 00h).
  Pc m;
  opl_write(m, 0x04, 0x60);
  opl_write(m, 0x04, 0x80);
  EXPECT_EQ(m.in(0x388), 0x06);
  opl_write(m, 0x02, 0xFF);
  opl_write(m, 0x04, 0x21);  // returns 25 us after the start
  m.advance(pc::ticks_from_us(50));
  EXPECT_EQ(m.in(0x388) & 0xE0, 0x00) << "one count of timer 1 lasts 80 us";
  m.advance(pc::ticks_from_us(10));
  EXPECT_EQ(m.in(0x388), 0xC6);
  opl_write(m, 0x04, 0x60);
  opl_write(m, 0x04, 0x80);
  EXPECT_EQ(m.in(0x388), 0x06);
  EXPECT_EQ(m.opl().early_writes(), 0u);
}

TEST(Opl2, MaskedOrStoppedTimersRaiseNothingAndTimerTwoCountsSlower) {
  Pc m;
  opl_write(m, 0x03, 0xFE);  // two counts of 320 us
  opl_write(m, 0x04, 0x42);  // start timer 2, mask timer 1
  m.advance(pc::ticks_from_us(600));
  EXPECT_EQ(m.in(0x388), 0x06);
  m.advance(pc::ticks_from_us(60));
  EXPECT_EQ(m.in(0x388), 0xA6);
  opl_write(m, 0x04, 0x80);  // reset the flags; the timer keeps running
  EXPECT_EQ(m.in(0x388), 0x06);
  m.advance(pc::ticks_from_us(650));
  EXPECT_EQ(m.in(0x388), 0xA6) << "it overflows again one period later";
}

TEST(Opl2, WritesSoonerThanTheChipAllowsAreCounted) {
  Pc m;
  m.out(0x388, 0x20);
  m.out(0x389, 0x01);  // 1 us after the index: too soon
  m.out(0x388, 0x21);  // 1 us after the data: too soon
  m.advance(pc::ticks_from_us(4));
  m.out(0x389, 0x01);
  EXPECT_EQ(m.opl().early_writes(), 2u);
}

TEST(Opl2, WithoutAChipTheStatusPortReadsFF) {
  PcConfig config;
  config.opl2 = false;
  Pc m(config);
  EXPECT_FALSE(m.has_opl());
  EXPECT_EQ(m.in(0x388), 0xFF);
}

// A chip with the core named by the parameter, heard on the line output.
class Opl2Sound : public ::testing::TestWithParam<std::string> {
 protected:
  static PcConfig config_for(const std::string& core) {
    PcConfig config;
    config.sound = true;
    config.opl2_core = core;
    return config;
  }
  Pc m{config_for(GetParam())};
  test_support::Listener ear{m};
};

TEST_P(Opl2Sound, FNumber241hInBlock4SoundsAt437Point7HzAndFadesAfterKeyOff) {
  sine_voice(m);
  key_on(m, 0x241, 4);
  const pc::Ticks on = m.now();
  auto tone = ear.render_to(on + pc::ticks_from_seconds(1.0));
  // Skip the attack; measure a steady second half.
  std::vector<int16_t> steady(tone.end() - 2 * 24000, tone.end());
  auto left = test_support::channel_of(steady, 0);
  EXPECT_NEAR(test_support::strongest_frequency(left, 48000, 300, 600), 437.7, 1.0);
  const double sounding = test_support::magnitude_at(left, 48000, 437.7);
  EXPECT_GT(sounding, 0.02);

  opl_write(m, 0xB0, 0x12);  // key off, same pitch
  auto tail = ear.render_to(m.now() + pc::ticks_from_seconds(0.5));
  std::vector<int16_t> end(tail.end() - 4800, tail.end());
  EXPECT_LT(test_support::magnitude_at(test_support::channel_of(end, 0), 48000, 437.7), sounding / 100)
      << "a note off lets the tone die away";
  EXPECT_EQ(m.opl().early_writes(), 0u);
}

// The second harmonic against the fundamental of a steady stretch.
double second_harmonic(const std::vector<int16_t>& frames, double f0) {
  std::vector<int16_t> steady(frames.end() - 2 * 12000, frames.end());
  const auto left = test_support::channel_of(steady, 0);
  return test_support::magnitude_at(left, 48000, 2 * f0) / test_support::magnitude_at(left, 48000, f0);
}

// The carrier's waveform select asks for a half sine, whose second harmonic
// is strong; the chip plays it only while register 01h enables waveforms,
// and a change of 01h applies to what was selected before it. (Ken's core
// takes an operator's waveform when its note starts, so each setting is
// heard on a new note.)
TEST_P(Opl2Sound, WaveformSelectsSoundOnlyWhileRegister01hEnablesThem) {
  sine_voice(m);
  opl_write(m, 0x01, 0x00);
  opl_write(m, 0xE3, 0x01);  // carrier: half sine, written while waveforms are off
  const double f0 = 437.7;
  auto note_with = [&](uint8_t test_register) {
    opl_write(m, 0x01, test_register);
    key_on(m, 0x241, 4);
    const double h2 = second_harmonic(ear.render_to(m.now() + pc::ticks_from_ms(500)), f0);
    opl_write(m, 0xB0, 0x12);  // key off
    ear.render_to(m.now() + pc::ticks_from_ms(100));
    return h2;
  };
  EXPECT_LT(note_with(0x00), 0.02) << "a sine without the enable bit";
  EXPECT_GT(note_with(0x20), 0.3) << "a half sine's second harmonic is about 0.42 of its fundamental";
  EXPECT_LT(note_with(0x00), 0.02);
  EXPECT_EQ(m.opl().reg(0xE3), 0x01) << "the register keeps what was written";
}

INSTANTIATE_TEST_SUITE_P(EveryCore, Opl2Sound, ::testing::ValuesIn(pc::opl2_core_names()));

TEST(Opl2, TheSameWritesRenderTheSameSamples) {
  auto once = [] {
    PcConfig config;
    config.sound = true;
    Pc m(config);
    test_support::Listener ear(m);
    sine_voice(m);
    key_on(m, 0x1CA, 5);
    auto a = ear.render_to(pc::ticks_from_ms(150));
    opl_write(m, 0xB0, 0x00);
    auto b = ear.render_to(pc::ticks_from_ms(300));
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(once(), once());
}

// The core's thread starts with the chip's first key-on, not before (a
// chip only set up starts none), and the samples made before it on the
// machine's thread and after it on its own are those of a chip without a
// thread.
TEST(Opl2, TheCoresThreadStartsWithTheFirstKeyOnAndChangesNoSample) {
  std::vector<int16_t> renders[2];
  for (bool threaded : {false, true}) {
    PcConfig config;
    config.sound = true;
    config.synthesis_thread = threaded;
    Pc m(config);
    test_support::Listener ear(m);
    std::vector<int16_t>& out = renders[threaded];
    out = ear.render_to(pc::ticks_from_ms(40));
    m.run_until(pc::ticks_from_ms(52));  // the first write comes inside a turn
    sine_voice(m);
    opl_write(m, 0xA0, 0xCA);
    opl_write(m, 0xB0, 0x15);  // the frequency, the key still off
    EXPECT_FALSE(m.opl().synthesis_thread_started());
    key_on(m, 0x1CA, 5);
    EXPECT_EQ(m.opl().synthesis_thread_started(), threaded);
    for (int ms = 60; ms <= 300; ms += 20) {
      const auto more = ear.render_to(pc::ticks_from_ms(ms));
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  EXPECT_TRUE(renders[0] == renders[1]);
  EXPECT_GT(test_support::rms(test_support::channel_of(renders[1], 0)), 0.01);
}

TEST(Opl2, ANoteStartsOnTheSampleOfItsWrite) {
  PcConfig config;
  config.sound = true;
  Pc m(config);
  test_support::Listener ear(m);
  sine_voice(m);
  m.run_until(pc::ticks_from_ms(100));
  key_on(m, 0x241, 4);
  std::vector<int16_t> out = ear.render_to(pc::ticks_from_ms(200));
  const std::vector<int16_t> rest = ear.finish();
  out.insert(out.end(), rest.begin(), rest.end());
  auto left = test_support::channel_of(out, 0);
  size_t first = 0;
  while (first < left.size() && std::abs(left[first]) < 0.002f) ++first;
  // Onset at 100 ms (plus the writes' few tens of microseconds), within a
  // millisecond of the resampler's delay.
  EXPECT_NEAR(double(first) / 48.0, 100.0, 1.5);
}

}  // namespace
