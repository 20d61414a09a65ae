// The line output's sources and stage: fixed-rate sources made lazily, the
// DAC's zero-order hold across any number of rate changes, the mixer's
// levels at their instants, and the AC coupling.
#include "pc/audio/output_stage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "host/audio/mixdown.h"
#include "pc/audio/card_filters.h"
#include "pc/audio/dac.h"
#include "pc/pc.h"
#include "support/sound_analysis.h"

namespace {

using pc::Ticks;

// What the card's inputs reach the line at.
constexpr double kCard = pc::OutputStage::kCardLineGain;

// A sine at the OPL2's sample rate, made as a chip makes its samples.
class Tone : public pc::SoundSource {
 public:
  Tone(double hz, double amplitude, pc::MixerInput input)
      : SoundSource(pc::kOplSampleDivider, input), hz_(hz), amplitude_(amplitude) {}

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override {
    for (uint64_t k = samples_by(from); k < samples_by(to); ++k)
      out.push_back(float(amplitude_ * std::sin(2 * M_PI * hz_ * double(k) / sample_rate())));
  }

 private:
  double hz_, amplitude_;
};

// Renders `seconds` through a stage and a mixdown in turns of `turn`, as a
// running machine asks, then drains it. `before_turn(t)` runs before each
// turn that ends at t.
std::vector<int16_t> render(pc::OutputStage& stage, double seconds, const std::function<void(Ticks)>& before_turn = {},
                            Ticks turn = pc::ticks_from_us(3700)) {
  host::Mixdown mixdown(stage, 48000);
  std::vector<int16_t> out;
  const Ticks end = pc::ticks_from_seconds(seconds);
  for (Ticks t = 0;; t = std::min(end, t + turn)) {
    if (before_turn) before_turn(t);
    mixdown.render(t, out);
    if (t == end) break;
  }
  mixdown.finish(out);
  return out;
}

TEST(OutputStage, EachSourceIsResampledToTheOutputRateKeepingPitchAndLength) {
  Tone fm(437.7, 0.5, pc::MixerInput::fm);
  pc::OutputStage stage;
  stage.add_source(&fm);
  auto out = render(stage, 1.0);
  EXPECT_NEAR(double(out.size() / 2), 48000.0, 2.0);
  auto left = test_support::channel_of(out, 0);
  EXPECT_NEAR(test_support::strongest_frequency(left, 48000, 300, 600), 437.7, 0.2);
  EXPECT_NEAR(test_support::rms(left), kCard * 0.5 / std::sqrt(2.0), 0.01);
}

TEST(OutputStage, TheMixerLevelsWeighTheCardsInputsPerSideAndNotTheSpeaker) {
  Tone fm(440, 0.4, pc::MixerInput::fm);
  Tone voice(1000, 0.4, pc::MixerInput::voice);
  Tone speaker(1500, 0.4, pc::MixerInput::speaker);
  pc::OutputStage stage;
  stage.add_source(&fm);
  stage.add_source(&voice);
  stage.add_source(&speaker);
  pc::MixerLevels levels;
  levels.master[1] = 0.5f;
  levels.fm[0] = 0.0f;
  stage.set_levels(0, levels);
  auto out = render(stage, 0.5);
  auto left = test_support::channel_of(out, 0), right = test_support::channel_of(out, 1);
  EXPECT_LT(test_support::magnitude_at(left, 48000, 440), 0.001);
  EXPECT_NEAR(test_support::magnitude_at(left, 48000, 1000), kCard * 0.2, 0.01);
  EXPECT_NEAR(test_support::magnitude_at(right, 48000, 440), kCard * 0.1, 0.01);
  EXPECT_NEAR(test_support::magnitude_at(right, 48000, 1000), kCard * 0.1, 0.01);
  EXPECT_NEAR(test_support::magnitude_at(right, 48000, 1500), 0.2, 0.01) << "the speaker is not on the card";
}

// A stereo source, as the MIDI synthesiser is: a tone of its own on each side.
class StereoTones : public pc::SoundSource {
 public:
  StereoTones() : SoundSource(324, pc::MixerInput::midi, 2) {}
  // What a device does before it changes the sound.
  void change(Ticks now) { catch_up(now); }

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override {
    for (uint64_t k = samples_by(from); k < samples_by(to); ++k) {
      const double t = double(k) / sample_rate();
      out.push_back(float(0.4 * std::sin(2 * M_PI * 440 * t)));
      out.push_back(float(0.2 * std::sin(2 * M_PI * 1000 * t)));
    }
  }
};

TEST(OutputStage, AStereoSourceKeepsItsSidesAndNoMixerLevelWeighsIt) {
  StereoTones synth;
  pc::OutputStage stage;
  stage.add_source(&synth);
  ASSERT_EQ(stage.stream(0).channels, 2);
  pc::MixerLevels levels;
  levels.master[0] = levels.master[1] = 0.25f;
  levels.fm[0] = levels.voice[1] = 0.0f;
  stage.set_levels(0, levels);
  auto out = render(stage, 0.5);
  EXPECT_NEAR(double(out.size() / 2), 24000.0, 2.0);
  auto left = test_support::channel_of(out, 0), right = test_support::channel_of(out, 1);
  EXPECT_NEAR(test_support::magnitude_at(left, 48000, 440), 0.2, 0.01);
  EXPECT_NEAR(test_support::magnitude_at(right, 48000, 1000), 0.1, 0.01);
  EXPECT_LT(test_support::magnitude_at(left, 48000, 1000), 0.001);
  EXPECT_LT(test_support::magnitude_at(right, 48000, 440), 0.001);
}

TEST(OutputStage, WhatAStereoSourcePassedBeforeItsFirstTakeIsSilenceOnBothSides) {
  StereoTones synth;
  pc::OutputStage stage;
  stage.add_source(&synth);
  const Ticks late = pc::ticks_from_ms(10);
  synth.change(late);
  stage.take(2 * late);
  const std::vector<float>& frames = stage.stream(0).frames;
  ASSERT_EQ(frames.size(), 2 * synth.samples_by(2 * late));
  const size_t silent = 2 * size_t(synth.samples_by(late));
  for (size_t i = 0; i < silent; ++i) ASSERT_EQ(frames[i], 0.0f) << i;
  EXPECT_NE(frames[silent + 2], 0.0f);
  EXPECT_NE(frames[silent + 3], 0.0f);
}

TEST(OutputStage, NewLevelsTakeEffectAtTheirInstant) {
  // A 1 kHz square of +-0.5 from the DAC; the voice level halves at 100 ms.
  pc::Dac dac;
  pc::OutputStage stage;
  stage.add_source(&dac);
  const Ticks half_period = pc::ticks_from_us(500);
  const Ticks change = pc::ticks_from_ms(100) + 777;
  for (Ticks t = 0; t < change; t += half_period) dac.set(t, (t / half_period) % 2 ? -0.5f : 0.5f);
  pc::MixerLevels half;
  half.voice[0] = half.voice[1] = 0.5f;
  stage.set_levels(change, half);
  for (Ticks t = (change / half_period + 1) * half_period; t < pc::ticks_from_ms(200); t += half_period)
    dac.set(t, (t / half_period) % 2 ? -0.5f : 0.5f);
  stage.take(pc::ticks_from_ms(200));
  const std::vector<float>& frames = stage.stream(0).frames;
  const size_t at = size_t(dac.samples_by(change));
  auto peak = [&](size_t from, size_t to) {
    float p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(frames[2 * i]));
    return p;
  };
  const size_t ms = size_t(dac.sample_rate() / 1000);
  EXPECT_NEAR(peak(at - 20 * ms, at - 1), kCard * 0.5, 0.02);
  EXPECT_NEAR(peak(at + 1, at + 20 * ms), kCard * 0.25, 0.02);
}

TEST(OutputStage, TheOutputIsACoupled) {
  // A level held for a second decays as through the coupling capacitor;
  // a tone passes.
  pc::Dac dac;
  pc::OutputStage stage;
  stage.add_source(&dac);
  dac.set(0, 0.5f);
  stage.take(pc::ticks_from_seconds(1.0));
  const std::vector<float>& frames = stage.stream(0).frames;
  const double tau = 1.0 / (2 * M_PI * pc::OutputStage::kCouplingHz);
  const size_t one_tau = size_t(tau * dac.sample_rate());
  EXPECT_NEAR(frames[0], kCard * 0.5, 1e-3);
  EXPECT_NEAR(frames[2 * one_tau], kCard * 0.5 * std::exp(-1.0), 0.005);
  EXPECT_LT(std::fabs(frames[frames.size() - 2]), 1e-4);

  Tone fm(100, 0.5, pc::MixerInput::fm);
  pc::OutputStage tone_stage;
  tone_stage.add_source(&fm);
  auto left = test_support::channel_of(render(tone_stage, 1.0), 0);
  EXPECT_NEAR(test_support::magnitude_at(left, 48000, 100), kCard * 0.25, kCard * 0.25 * 0.01) << "100 Hz loses under 1%";
}

// Stretches of held values, as every source makes in its silences: each
// segment holds one frame (a value per channel) for its count of samples,
// and the source is silent after the last.
class HeldStretches : public pc::SoundSource {
 public:
  struct Segment {
    uint64_t samples;
    float value[2];
  };
  HeldStretches(Ticks sample_ticks, pc::MixerInput input, int channels, std::vector<Segment> segments)
      : SoundSource(sample_ticks, input, channels), segments_(std::move(segments)) {}

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override {
    for (uint64_t k = samples_by(from); k < samples_by(to); ++k) {
      while (segment_ < segments_.size() && k >= segment_end_ + segments_[segment_].samples)
        segment_end_ += segments_[segment_++].samples;
      for (int c = 0; c < channels(); ++c) out.push_back(segment_ < segments_.size() ? segments_[segment_].value[c] : 0.0f);
    }
  }

 private:
  std::vector<Segment> segments_;
  size_t segment_ = 0;
  uint64_t segment_end_ = 0;  // the first sample of segment_
};

TEST(OutputStage, CopyingTheFramesOfASettledCouplingGivesTheSameBitsAsWorkingThemOut) {
  // Two stages on twin sources, one copying, one working out every frame,
  // through held values of every kind (both zeros, denormals, the DAC's
  // steps, any float), holds short and long, levels and the mixer's output
  // filter switch that change at random turns and turns that cut holds
  // anywhere; each source bare and through each card's filter for it. In the
  // middle, a 5-second hold of a different level on each side (where no
  // level weighs the stream, settled after some 1.2 s on tiny outputs of its
  // own), then a 40-second hold of silence (settled after some 29 s on a
  // denormal of each side's sign: -0 on one side, +0 on the other).
  std::mt19937 random(7);
  auto value = [&]() -> float {
    switch (random() % 6) {
      case 0: return 0.0f;
      case 1: return -0.0f;
      case 2: return std::bit_cast<float>(uint32_t(random() % 1000 + 1) | (random() % 2 ? 0x80000000u : 0));
      case 3: return float(int(random() % 256) - 128) / 128.0f;
      default: return std::uniform_real_distribution<float>(-1, 1)(random);
    }
  };
  auto segments = [&](double rate) {
    std::vector<HeldStretches::Segment> list;
    for (int i = 0; i < 400; ++i) {
      const uint64_t samples = i % 3 == 0 ? random() % 4 + 1 : random() % uint64_t(rate * (i % 3 == 1 ? 0.01 : 0.2)) + 1;
      list.push_back({samples, {value(), value()}});
      if (i == 200) {
        list.push_back({uint64_t(rate * 5), {0.75f, -0.3f}});
        list.push_back({uint64_t(rate * 40), {0.0f, 0.0f}});
      }
    }
    return list;
  };
  struct Twin {
    Ticks ticks;
    pc::MixerInput input;
    int channels;
    pc::SourceFilter filter;
  };
  using pc::MixerInput;
  using pc::SoundBlaster;
  const Twin twins[] = {
      {pc::Dac::kSampleTicks, MixerInput::voice, 1, {}},
      {pc::Dac::kSampleTicks, MixerInput::voice, 1, pc::card_filter(SoundBlaster::pro, MixerInput::voice)},
      {pc::Dac::kSampleTicks, MixerInput::voice, 1, pc::card_filter(SoundBlaster::sb, MixerInput::voice)},
      {pc::kOplSampleDivider, MixerInput::fm, 1, {}},
      {pc::kOplSampleDivider, MixerInput::fm, 1, pc::card_filter(SoundBlaster::sb, MixerInput::fm)},
      {192, MixerInput::speaker, 1, {}},
      {192, MixerInput::speaker, 1, pc::card_filter(SoundBlaster::none, MixerInput::speaker)},
      {324, MixerInput::midi, 2, {}},
      // No card filters a stereo source; its sides are filtered apart all the same.
      {324, MixerInput::midi, 2, pc::card_filter(SoundBlaster::pro, MixerInput::voice)}};
  std::vector<std::unique_ptr<HeldStretches>> sources;
  double rates = 0;  // the twins' samples a second, together
  pc::OutputStage copying, working;
  working.set_copy_settled(false);
  for (const Twin& t : twins) {
    const double rate = double(pc::kOscillatorNum) / double(pc::kOscillatorDen * t.ticks);
    rates += rate;
    const auto list = segments(rate);
    for (pc::OutputStage* stage : {&copying, &working}) {
      sources.push_back(std::make_unique<HeldStretches>(t.ticks, t.input, t.channels, list));
      stage->add_source(sources.back().get(), t.filter);
    }
  }
  const Ticks end = pc::ticks_from_seconds(70);
  for (Ticks t = 0; t < end;) {
    t += random() % pc::ticks_from_ms(10) + 1;
    if (random() % 8 == 0) {
      pc::MixerLevels levels;
      const float steps[] = {0.0f, 0.25f, 0.5f, 1.0f};
      for (float* level : {levels.master, levels.fm, levels.voice})
        for (int side = 0; side < 2; ++side) level[side] = random() % 2 ? steps[random() % 4] : value() + 1.0f;
      copying.set_levels(t, levels);
      working.set_levels(t, levels);
    }
    if (random() % 16 == 0) {
      const bool on = random() % 2;
      copying.set_output_filter(t, on);
      working.set_output_filter(t, on);
    }
    copying.take(t);
    working.take(t);
    for (size_t i = 0; i < copying.stream_count(); ++i) {
      std::vector<float>& a = copying.stream(i).frames;
      std::vector<float>& b = working.stream(i).frames;
      ASSERT_EQ(a.size(), b.size());
      ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "stream " << i << " by " << t;
      a.clear();
      b.clear();
    }
  }
  EXPECT_EQ(working.copied_frames(), 0u);
  // At least the last quarter of the long silence, on every stream.
  EXPECT_GT(double(copying.copied_frames()), 10 * rates);
}

// A DSP's samples on the DAC: a 440 Hz sine sampled at each sample's own
// instant, the rate switching every millisecond among those a DSP's time
// constants and VOC blocks give, so that many switches fall inside each turn
// of the output.
class SwitchingDsp {
 public:
  static constexpr double kHz = 440;
  explicit SwitchingDsp(pc::Dac& dac) : dac_(dac) {}
  // Sets every sample whose instant comes before `t`.
  void run_until(Ticks t) {
    static const double rates[] = {22050, 11025, 8000, 44100, 15151, 9615};
    for (; next_ < t; ++made_) {
      const Ticks segment = next_ / kSwitchEvery;
      if (segment != segment_) {
        segment_ = segment;
        ++switches_;
      }
      const Ticks period = pc::ticks_from_seconds(1.0 / rates[segment % 6]);
      sets_.emplace_back(next_, level_at(next_, period));
      dac_.set(next_, sets_.back().second);
      next_ += period;
    }
  }
  // The sine at the middle of the sample's hold, so that the hold delays no
  // rate more than another.
  static float level_at(Ticks t, Ticks period) {
    return float(0.5 * std::sin(2 * M_PI * kHz * pc::seconds_from_ticks(t + period / 2)));
  }
  int switches() const { return switches_; }
  // Every level set, with its instant.
  const std::vector<std::pair<Ticks, float>>& sets() const { return sets_; }

 private:
  static constexpr Ticks kSwitchEvery = pc::ticks_from_ms(1);
  pc::Dac& dac_;
  Ticks next_ = 0;
  Ticks segment_ = ~Ticks(0);
  uint64_t made_ = 0;
  int switches_ = 0;
  std::vector<std::pair<Ticks, float>> sets_;
};

TEST(Dac, EverySampleIsHeldForExactlyItsPeriodAcrossRateSwitches) {
  pc::Dac dac;
  SwitchingDsp dsp(dac);
  const Ticks end = pc::ticks_from_ms(100) / pc::Dac::kSampleTicks * pc::Dac::kSampleTicks;
  std::vector<float> stream;
  for (Ticks t = 0; t < end; t = std::min(end, t + pc::ticks_from_us(5000))) {
    dsp.run_until(t);
    dac.take(t, stream);
  }
  dsp.run_until(end);
  dac.take(end, stream);
  ASSERT_EQ(stream.size(), size_t(end / pc::Dac::kSampleTicks));
  // Each stream sample is the mean of the levels held over its ticks.
  const auto& sets = dsp.sets();
  size_t k = 0;  // the last level set at or before the sample's start
  for (size_t i = 0; i < stream.size(); ++i) {
    const Ticks start = i * pc::Dac::kSampleTicks, end_of = start + pc::Dac::kSampleTicks;
    while (k + 1 < sets.size() && sets[k + 1].first <= start) ++k;
    double area = 0;
    for (size_t j = k; j < sets.size() && sets[j].first < end_of; ++j) {
      const Ticks from = std::max(start, sets[j].first);
      const Ticks to = j + 1 < sets.size() ? std::min(end_of, sets[j + 1].first) : end_of;
      area += double(sets[j].second) * double(to - from);
    }
    ASSERT_NEAR(stream[i], area / double(pc::Dac::kSampleTicks), 1e-6) << "sample " << i;
  }
}

TEST(Dac, AToneKeepsItsPitchPhaseAndLengthAcrossAThousandRateSwitches) {
  pc::Dac dac;
  SwitchingDsp dsp(dac);
  pc::OutputStage stage;
  stage.add_source(&dac);
  const auto out = render(stage, 1.0, [&](Ticks t) { dsp.run_until(t); }, pc::ticks_from_ms(5));
  EXPECT_GE(dsp.switches(), 1000);
  EXPECT_NEAR(double(out.size() / 2), 48000.0, 2.0) << "one second of sound";
  const auto left = test_support::channel_of(out, 0);
  EXPECT_NEAR(test_support::strongest_frequency(left, 48000, 300, 600), SwitchingDsp::kHz, 0.05);
  // The tone's phase against the ideal one is the same in every 25 ms
  // window (eleven whole periods): no seam slips it by a sample.
  auto phase = [&](size_t from) {
    std::complex<double> sum = 0;
    for (size_t n = from; n < from + 1200; ++n)
      sum += double(left[n]) * std::polar(1.0, -2 * M_PI * SwitchingDsp::kHz * double(n) / 48000);
    return std::arg(sum);
  };
  const double first = phase(4800);
  for (size_t from = 4800; from + 1200 < 43200; from += 1200)
    ASSERT_NEAR(std::remainder(phase(from) - first, 2 * M_PI), 0.0, 0.01) << "window at " << from;
}

}  // namespace
