// The PC speaker's sound: PIT channel 2 and port 61h driven through the
// ports, the cone's drive integrated per sample (the source's own stream) and
// heard on the line output, for square tones and pulse-width modulated samples.
#include "pc/audio/pc_speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

#include "pc/pc.h"
#include "support/listener.h"
#include "support/sound_analysis.h"

namespace {

using pc::Pc;
using pc::PcConfig;
using pc::Ticks;

constexpr double kOut = 48000;

// The speaker's drive as it is made, without the cone's filter (the cone is
// measured with the cards' analog stages).
PcConfig with_sound() {
  PcConfig config;
  config.sound = true;
  config.analog_filters = false;
  return config;
}

// Runs the machine to `until` and takes the speaker's own stream up to there
// (a PC without sound: nobody else takes it).
std::vector<float> stream_to(Pc& m, Ticks until) {
  std::vector<float> out;
  m.run_until(until);
  m.speaker().take(until, out);
  return out;
}

std::vector<float> left_of(const std::vector<int16_t>& stereo) { return test_support::channel_of(stereo, 0); }

double mean(const std::vector<float>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

double peak(const std::vector<float>& v) {
  double p = 0;
  for (float x : v) p = std::max(p, double(std::fabs(x)));
  return p;
}

// The tone path: channel 2 in square-wave mode, then the gate and speaker bits.
void start_tone(Pc& m, uint16_t divisor, uint8_t bits61 = 0x03) {
  m.out(0x43, 0xB6);
  m.out(0x42, uint8_t(divisor));
  m.out(0x42, uint8_t(divisor >> 8));
  m.out(0x61, uint8_t((m.in(0x61) & 0xFC) | bits61));
}

TEST(PcSpeaker, Divisor1193InSquareWaveModeSoundsAt1000Hz) {
  Pc m(with_sound());
  test_support::Listener ear(m);
  start_tone(m, 1193);
  const Ticks on = m.now();
  auto out = ear.render_to(on + pc::ticks_from_seconds(1.0));
  const auto left = left_of(out);
  std::vector<float> steady(left.end() - 36000, left.end());  // the last 0.75 s
  EXPECT_NEAR(test_support::strongest_frequency(steady, kOut, 200, 5000), 1193182.0 / 1193, 1.0);
  // A square wave swinging a fifth of full scale: its fundamental is
  // 4/pi * 0.1 in amplitude, which the Goertzel measure halves.
  const double fundamental = test_support::magnitude_at(steady, kOut, 1193182.0 / 1193);
  EXPECT_NEAR(fundamental, 2 / M_PI * 0.1, 0.005);
  // Odd harmonics only, as a square wave has: the third at a third, the second absent.
  EXPECT_NEAR(test_support::magnitude_at(steady, kOut, 3 * 1193182.0 / 1193) / fundamental, 1.0 / 3, 0.03);
  EXPECT_LT(test_support::magnitude_at(steady, kOut, 2 * 1193182.0 / 1193), fundamental / 50);
}

// What port 61h lets through of a running 1000 Hz tone.
struct GateCase {
  const char* name;
  uint8_t bits61;
  bool tone;     // the 1000 Hz square wave is heard
  double level;  // otherwise the steady level (full scale 1)
};

class PcSpeakerGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(PcSpeakerGate, Port61hBitsDecideWhatIsHeard) {
  const GateCase& c = GetParam();
  Pc m;
  const double rate = m.speaker().sample_rate();
  stream_to(m, m.now());
  start_tone(m, 1193);
  stream_to(m, m.now() + pc::ticks_from_ms(200));
  m.out(0x61, uint8_t((m.in(0x61) & 0xFC) | c.bits61));
  auto out = stream_to(m, m.now() + pc::ticks_from_ms(500));
  std::vector<float> tail(out.end() - long(rate / 5), out.end());  // the last 0.2 s
  const double tone = test_support::magnitude_at(tail, rate, 1193182.0 / 1193);
  if (c.tone) {
    EXPECT_GT(tone, 0.05);
  } else {
    EXPECT_LT(tone, 1e-4);
    for (float x : tail) ASSERT_EQ(x, float(c.level));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bits, PcSpeakerGate,
    ::testing::Values(GateCase{"both_set_tone", 0x03, true, 0},
                      GateCase{"both_clear_silence", 0x00, false, 0},
                      GateCase{"gate_only_silence", 0x01, false, 0},
                      // A closed gate holds a square-wave channel's output high:
                      // the cone is pulled in and stays there, no tone.
                      GateCase{"data_only_held_in", 0x02, false, -pc::PcSpeaker::kSwing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcSpeaker, AnIdleSpeakerIsExactSilence) {
  Pc m(with_sound());
  test_support::Listener ear(m);
  auto out = ear.render_to(pc::ticks_from_ms(300));
  const auto rest = ear.finish();
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_FALSE(out.empty());
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

// The drive integrated exactly: with channel 2's output high and steady, the
// speaker bit on for a stretch that starts and ends inside samples gives
// samples whose sum is that stretch in ticks, to the tick.
TEST(PcSpeaker, EachSampleIsTheFractionOfItsIntervalTheDriveWasOn) {
  Pc m;  // no mixer: the source's own stream is read
  m.out(0x43, 0xB0);  // mode 0, count 1: the output goes high at once after
  m.out(0x42, 0x01);
  m.out(0x42, 0x00);
  m.out(0x61, uint8_t(m.in(0x61) | 0x01));
  std::vector<float> stream;
  m.speaker().take(m.now(), stream);
  ASSERT_TRUE(m.pit().output(2));
  m.run_until(m.now() + 1000 + 77);
  const Ticks on = m.now();
  m.out(0x61, uint8_t(m.in(0x61) | 0x02));
  EXPECT_TRUE(m.speaker().driven());
  m.run_until(m.now() + 12345);
  const Ticks off = m.now();
  m.out(0x61, uint8_t(m.in(0x61) & ~0x02));
  EXPECT_FALSE(m.speaker().driven());
  m.run_until(m.now() + 5000);
  m.speaker().take(m.now(), stream);
  ASSERT_EQ(stream.size(), size_t(m.now() / pc::PcSpeaker::kSampleTicks));
  double on_ticks = 0;
  int partial = 0;
  for (float x : stream) {
    ASSERT_LE(x, 0.0f);
    ASSERT_GE(x, -pc::PcSpeaker::kSwing);
    on_ticks += -double(x) / pc::PcSpeaker::kSwing * double(pc::PcSpeaker::kSampleTicks);
    if (x != 0.0f && x != -pc::PcSpeaker::kSwing) ++partial;
  }
  EXPECT_NEAR(on_ticks, double(off - on), 0.01);
  EXPECT_EQ(partial, 2) << "the samples holding the two edges are partly on";
}

// Pulse-width modulation as the speaker sample player does it: channel 0
// interrupts once a sample, and its handler loads channel 2 (mode 0) with a
// pulse width; the output is low for the pulse, then high for the rest of
// the period.
class Pwm {
 public:
  static constexpr uint16_t kDivisor = 64;  // about 18,643 interrupts a second

  explicit Pwm(Pc& m) : m_(m) {
    m.memory().set_vector(0x08, m.cpu().add_routine("pwm sample", [this](pc::Regs&) {
                            const uint8_t w = next_width ? next_width(index_++) : width;
                            m_.out(0x42, w);
                            m_.out(0x42, 0x00);
                            m_.out(0x20, 0x20);
                          }));
    m.cpu().cli();
    m.out(0x43, 0xB0);
    m.out(0x61, uint8_t(m.in(0x61) | 0x03));
    m.out(0x43, 0x34);
    m.out(0x40, uint8_t(kDivisor));
    m.out(0x40, uint8_t(kDivisor >> 8));
    m.cpu().sti();
  }

  uint8_t width = 0;
  std::function<uint8_t(uint64_t)> next_width;  // by interrupt number, instead of `width`

 private:
  Pc& m_;
  uint64_t index_ = 0;
};

// The steady level (full scale 1) that a constant width gives the cone.
double level_for_width(Pc& m, Pwm& pwm, uint8_t w) {
  pwm.width = w;
  stream_to(m, m.now() + pc::ticks_from_ms(1));  // the width takes effect
  return mean(stream_to(m, m.now() + pc::ticks_from_ms(40)));
}

TEST(PcSpeaker, PulseWidthModulationLevelRisesWithTheWidth) {
  Pc m;
  stream_to(m, m.now());
  Pwm pwm(m);
  std::vector<double> level(64);
  for (int w = 0; w < 64; ++w) level[w] = level_for_width(m, pwm, uint8_t(w));
  // Width 0 is the count 0, the longest: the output stays low all period
  // and the cone rests.
  EXPECT_NEAR(level[0], 0.0, 1e-3);
  // Width 1 leaves the drive on for nearly the whole period.
  EXPECT_LT(level[1], -0.9 * pc::PcSpeaker::kSwing);
  // Each clock of width takes one clock of drive-on time off the period.
  const double per_clock = pc::PcSpeaker::kSwing / Pwm::kDivisor;
  for (int w = 2; w < 62; ++w) {
    EXPECT_GT(level[w], level[w - 1]) << "width " << w;
    EXPECT_NEAR(level[w] - level[1], per_clock * (w - 1), per_clock / 4) << "width " << w;
  }
  // The widest pulses fill the period: the cone is back at rest.
  EXPECT_GE(level[63], level[62]);
  EXPECT_NEAR(level[63], 0.0, per_clock * 1.5);
}

TEST(PcSpeaker, PulseWidthsFollowingA440HzSineSoundAt440Hz) {
  auto play = [] {
    Pc m(with_sound());
    test_support::Listener ear(m);
    Pwm pwm(m);
    const double rate = 1193182.0 / Pwm::kDivisor;
    pwm.next_width = [rate](uint64_t n) {
      return uint8_t(std::lrint(32 + 24 * std::sin(2 * M_PI * 440 * double(n) / rate)));
    };
    ear.render_to(m.now() + pc::ticks_from_ms(100));
    return ear.render_to(m.now() + pc::ticks_from_ms(500));
  };
  const auto out = play();
  const auto left = left_of(out);
  EXPECT_NEAR(test_support::strongest_frequency(left, kOut, 50, 5000), 440.0, 1.0);
  // 24 clocks of the 64-clock period either way: a swing of 3/8 of the
  // speaker's, whose Goertzel magnitude is half its amplitude.
  EXPECT_NEAR(test_support::magnitude_at(left, kOut, 440.0), 0.5 * 24.0 / 64 * pc::PcSpeaker::kSwing, 0.005);
  EXPECT_EQ(out, play()) << "the same port writes render the same samples";
}

TEST(PcSpeaker, NoSoundIsMadeUntilAMixerTakesIt) {
  Pc m;  // without sound the mixer never asks
  start_tone(m, 1193);
  m.run_until(pc::ticks_from_ms(100));
  start_tone(m, 2386);  // the last change before anyone listens
  const size_t changed = size_t(m.now() / pc::PcSpeaker::kSampleTicks);
  m.run_until(pc::ticks_from_ms(150));
  EXPECT_FALSE(m.speaker().audible());
  std::vector<float> stream;
  m.speaker().take(m.now(), stream);
  EXPECT_TRUE(m.speaker().audible());
  ASSERT_EQ(stream.size(), size_t(m.now() / pc::PcSpeaker::kSampleTicks));
  // Up to the last change nothing was integrated: silence on the timeline.
  // From there on the channel's state is known, and its 500 Hz tone sounds.
  EXPECT_EQ(peak(std::vector<float>(stream.begin(), stream.begin() + long(changed))), 0.0);
  const std::vector<float> after(stream.begin() + long(changed) + 1, stream.end());
  EXPECT_NEAR(mean(after), -pc::PcSpeaker::kSwing / 2, 0.01);
  EXPECT_EQ(peak(after), pc::PcSpeaker::kSwing);
  EXPECT_NEAR(test_support::strongest_frequency(after, m.speaker().sample_rate(), 200, 2000), 1193182.0 / 2386, 5);
}

}  // namespace
