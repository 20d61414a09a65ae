// The line output mixed down for the host: the end of a run fades to silence,
// what clips is counted, streams of silence left unresampled change no bit of
// it, and a mono source's stereo stream resampled as its left side and its
// right side's difference is the stereo result.
#include "host/audio/mixdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "pc/audio/dac.h"

namespace {

using pc::Ticks;

// A DAC playing a 1 kHz square of amplitude `level` (on the line) up to `end`.
std::vector<int16_t> square(float level, Ticks end) {
  pc::Dac dac;
  pc::OutputStage stage;
  stage.add_source(&dac);
  host::Mixdown mixdown(stage, 48000);
  std::vector<int16_t> out;
  const Ticks half = pc::ticks_from_us(500);
  for (Ticks t = 0; t < end; t += half) {
    const float on_dac = level / pc::OutputStage::kCardLineGain;
    dac.set(t, (t / half) % 2 ? -on_dac : on_dac);
    mixdown.render(t, out);
  }
  mixdown.render(end, out);
  mixdown.finish(out);
  EXPECT_EQ(mixdown.clipped() != 0, level > 1.0f);
  return out;
}

TEST(Mixdown, TheEndOfARunFadesToSilenceWithinAFewMilliseconds) {
  const auto out = square(0.5f, pc::ticks_from_ms(300));
  ASSERT_GT(out.size(), 2u * 14000);
  EXPECT_LT(std::abs(out[out.size() - 2]), 328) << "the last sample is within 1% of zero";
  // Up to the fade the tone is at its full level.
  int peak_before = 0, peak_fade = 0;
  const size_t fade = 2 * 48000 * host::Mixdown::kFadeMs / 1000;
  for (size_t i = out.size() - fade - 4800; i < out.size() - fade - 480; ++i) peak_before = std::max(peak_before, std::abs(int(out[i])));
  for (size_t i = out.size() - 40; i < out.size(); ++i) peak_fade = std::max(peak_fade, std::abs(int(out[i])));
  EXPECT_GT(peak_before, 32767 * 0.45);
  EXPECT_LT(peak_fade, 32767 * 0.05);
}

TEST(Mixdown, SamplesBeyondFullScaleAreClippedAndCounted) {
  const auto out = square(1.5f, pc::ticks_from_ms(100));
  int16_t top = 0;
  for (int16_t s : out) top = std::max(top, s);
  EXPECT_EQ(top, 32767);
  square(0.7f, pc::ticks_from_ms(100));  // nothing clipped
}

// A source at the FM chip's rate playing a 440 Hz sine of amplitude 0.3 in
// the spans given (seconds), exact silence between.
class Spans : public pc::SoundSource {
 public:
  explicit Spans(std::vector<std::pair<double, double>> on)
      : SoundSource(288, pc::MixerInput::fm), on_(std::move(on)) {}

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override {
    for (uint64_t k = samples_by(from); k < samples_by(to); ++k) {
      const double t = pc::seconds_from_ticks(Ticks(k) * 288);
      bool sounding = false;
      for (const auto& [a, b] : on_) sounding |= t >= a && t < b;
      out.push_back(sounding ? float(0.3 * std::sin(2 * M_PI * 440 * t)) : 0.0f);
    }
  }

 private:
  std::vector<std::pair<double, double>> on_;
};

struct Scenario {
  const char* what;
  std::vector<std::pair<double, double>> tone, square;  // when each sounds
  double end;
  unsigned rate;
  uint64_t unresampled;  // at least this many frames of silence are never resampled
};

// The scenario's line output: the tone, and the DAC playing a 1 kHz square
// of 0.4 in its spans (at rest between); every 5 ms mixed down.
template <class Sample>
std::vector<Sample> mix_scenario(const Scenario& s, bool skip_silent, uint64_t* unresampled = nullptr) {
  Spans tone(s.tone);
  pc::Dac dac;
  pc::OutputStage stage;
  stage.set_skip_silent(skip_silent);
  stage.add_source(&tone);
  stage.add_source(&dac);
  host::Mixdown mixdown(stage, s.rate);
  std::vector<Sample> out;
  const Ticks half = pc::ticks_from_us(500), turn = pc::ticks_from_ms(5), end = pc::ticks_from_seconds(s.end);
  for (Ticks t = 0; t < end; t += half) {
    const double at = pc::seconds_from_ticks(t);
    bool sounding = false;
    for (const auto& [a, b] : s.square) sounding |= at >= a && at < b;
    dac.set(t, sounding ? ((t / half) % 2 ? -0.4f : 0.4f) : 0.0f);
    if (t % turn == 0) mixdown.render(t, out);
  }
  mixdown.render(end, out);
  mixdown.finish(out);
  if (unresampled) *unresampled = mixdown.unresampled_frames();
  return out;
}

TEST(Mixdown, StreamsOfSilenceLeftUnresampledChangeNoBit) {
  const Scenario scenarios[] = {
      // The converter's 149 kHz, all but its first half second.
      {"a stream silent from the start sounds twice, the other never", {{2, 2.5}, {7.5, 7.7}}, {}, 8, 48000,
       149000 * 7},
      // The tone's 49.7 kHz.
      {"everything rests, then the converter starts on a step; the end rests", {}, {{1.5, 2}, {7, 7.05}}, 12, 44100,
       49700 * 11},
      {"the two take turns, each resting long enough to be left", {{0, 1}, {6, 6.5}}, {{1.2, 1.4}, {6.2, 9}}, 9.5,
       22050, 0},
      {"the two take turns, at a rate above both", {{0, 1}, {6, 6.5}}, {{1.2, 1.4}, {6.2, 9}}, 9.5, 96000, 0},
      // Runs shorter than the half second after which a stream is left:
      // one that never sounded ends without being resampled at the end,
      // and a run too short to need the resamplers makes none.
      {"a short run, the converter never sounding", {{0.01, 0.3}}, {}, 0.35, 48000, 0},
      {"a run too short to need a resampler, nothing sounding", {}, {}, 0.015, 44100, 700 + 2200},
  };
  for (const Scenario& s : scenarios) {
    uint64_t skipped = 0, worked = 0;
    const auto pcm = mix_scenario<int16_t>(s, true, &skipped);
    const auto reference = mix_scenario<int16_t>(s, false, &worked);
    EXPECT_EQ(pcm.size(), reference.size()) << s.what;
    EXPECT_TRUE(pcm == reference) << s.what;
    EXPECT_TRUE(mix_scenario<float>(s, true) == mix_scenario<float>(s, false)) << s.what;
    EXPECT_EQ(worked, 0u) << s.what;
    EXPECT_GE(skipped, s.unresampled) << s.what;
    int peak = 0;
    for (int16_t x : pcm) peak = std::max(peak, std::abs(int(x)));
    if (!s.tone.empty() || !s.square.empty()) EXPECT_GT(peak, 32767 / 5) << s.what;
  }
}

// The converter playing the square throughout, its sides weighed alike, then
// apart (the right at half the level) from 1 s, then alike again from 2 s.
// Resampled as a left side and a difference, the sides are the stereo
// resampler's within a rounding, and the same bits until they part.
TEST(Mixdown, AMonoSourceWeighedApartOnItsSidesIsTheStereoResult) {
  const auto mix = [](bool skip_silent) {
    pc::Dac dac;
    pc::OutputStage stage;
    stage.set_skip_silent(skip_silent);
    stage.add_source(&dac);
    host::Mixdown mixdown(stage, 48000);
    std::vector<float> out;
    const Ticks half = pc::ticks_from_us(500);
    for (int step = 0; step < 6000; ++step) {  // 3 s of half periods
      const Ticks t = step * half;
      if (step == 2000 || step == 4000) {
        pc::MixerLevels levels;
        if (step == 2000) levels.voice[1] = 0.5f;
        stage.set_levels(t, levels);
      }
      dac.set(t, step % 2 ? -0.4f : 0.4f);
      if (step % 10 == 0) mixdown.render(t, out);
    }
    mixdown.finish(out);
    return out;
  };
  const std::vector<float> split = mix(true), stereo = mix(false);
  ASSERT_EQ(split.size(), stereo.size());
  const size_t frames = split.size() / 2;
  ASSERT_GT(frames, size_t(48000 * 2.9));
  float worst = 0, apart = 0;
  for (size_t i = 0; i < split.size(); ++i) worst = std::max(worst, std::fabs(split[i] - stereo[i]));
  for (size_t k = 0; k < frames; ++k) apart = std::max(apart, std::fabs(split[2 * k] - split[2 * k + 1]));
  EXPECT_GT(apart, 0.1f) << "the sides were weighed apart";
  EXPECT_LT(worst, std::pow(10.0f, -110.0f / 20)) << "at most -110 dBFS from the stereo resampling";
  // Before the sides part, the same bits, and the left side throughout.
  const size_t until = 48000 * 9 / 10;
  EXPECT_TRUE(std::equal(split.begin(), split.begin() + 2 * until, stereo.begin()));
  size_t left_differs = 0;
  for (size_t k = 0; k < frames; ++k) left_differs += split[2 * k] != stereo[2 * k];
  EXPECT_EQ(left_differs, 0u);
}

}  // namespace
