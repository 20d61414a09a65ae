// Each card's analog stage as the line output shows it: tones through the
// DSP's DAC (direct output), the FM chip and the speaker's square wave, on a
// PC with the cards' filters and on its twin without them, the ratio of the
// two at each tone's frequency held against the analogue filters the card
// has (Butterworth responses of their order and corner): within 1 dB up to a
// corner, 3 dB down at it within 0.3 dB, and within 3 dB an octave beyond.
// The Pro mixer's output filter bit takes the DAC's low-pass out at the
// instant of its write, and a mixer reset puts it back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "pc/audio/analog_filter.h"
#include "pc/costs.h"
#include "pc/sound_blaster/pro_mixer.h"
#include "support/sound_blaster_card.h"

namespace {

using pc::FilterSection;
using pc::MixerInput;
using pc::SoundBlaster;
using pc::Ticks;
using Pass = FilterSection::Pass;

enum class Source { dac, fm, speaker };

MixerInput input_of(Source source) {
  return source == Source::dac ? MixerInput::voice : source == Source::fm ? MixerInput::fm : MixerInput::speaker;
}

// The response of the analogue filters at `hz`, in dB.
double model_db(const std::vector<FilterSection>& sections, double hz) {
  double db = 0;
  for (const FilterSection& s : sections) {
    const double r = s.pass == Pass::low ? hz / s.corner_hz : s.corner_hz / hz;
    db -= 10 * std::log10(1 + std::pow(r, 2 * s.order));
  }
  return db;
}

// How near the measure must come to the model at `hz`: 0.3 dB at a corner,
// 1 dB where every section passes, 3 dB beyond a corner.
double tolerance_db(const std::vector<FilterSection>& sections, double hz) {
  double tolerance = 1;
  for (const FilterSection& s : sections) {
    if (std::fabs(hz / s.corner_hz - 1) < 0.01) return 0.3;
    if (s.pass == Pass::low ? hz > s.corner_hz : hz < s.corner_hz) tolerance = 3;
  }
  return tolerance;
}

// The level of `hz` in samples [from, to) of `s` at `rate` (a Hann-windowed
// single-bin transform, so that the tone's neighbours do not leak in).
double level_at(const std::vector<float>& s, size_t from, size_t to, double rate, double hz) {
  const double w = 2 * M_PI * hz / rate;
  double re = 0, im = 0;
  const size_t n = to - from;
  for (size_t i = 0; i < n; ++i) {
    const double v = s[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    re += v * std::cos(w * double(i));
    im -= v * std::sin(w * double(i));
  }
  return std::hypot(re, im);
}

// A card with sound, its line output listened to from the start, and each
// source made to play a tone through the ports as a program would.
class Bench {
 public:
  Bench(SoundBlaster card, bool filters) : card_(card, 0x220, 7, true, filters) {
    pc().audio().take(pc().now());
    if (card != SoundBlaster::none) {
      card_.reset();
      card_.write(0xD1);  // the DAC on the line
    }
    // Voice 0 a plain sine: modulator silent, carrier at full level.
    for (auto [index, value] : {std::pair{0x20, 0x21}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF0},
                                {0x63, 0xF0}, {0x80, 0x00}, {0x83, 0x00}, {0xC0, 0x01}})
      opl_write(uint8_t(index), uint8_t(value));
  }
  pc::Pc& pc() { return card_.pc; }

  // A mixer register through the card's ports.
  void mixer(uint8_t index, uint8_t value) {
    card_.out(pc::ProMixer::kIndexPort, index);
    card_.out(pc::ProMixer::kDataPort, value);
  }

  // Plays `source` at about `hz` for `seconds`; the frequency it plays.
  double play(Source source, double hz, double seconds) {
    const Ticks end = pc().now() + pc::ticks_from_seconds(seconds);
    double played = hz;
    switch (source) {
      case Source::dac: {
        // Direct output at 32 kHz, each sample at its own instant.
        constexpr Ticks kPeriod = 447;
        const double rate = double(pc::kOscillatorNum) / double(pc::kOscillatorDen * kPeriod);
        const Ticks start = pc().now();
        for (uint64_t k = 0; start + k * kPeriod < end; ++k) {
          pc().run_until(start + k * kPeriod);
          card_.send({0x10, uint8_t(std::lround(128 + 96 * std::sin(2 * M_PI * hz * double(k) / rate)))});
        }
        break;
      }
      case Source::fm: played = fm_tone(hz); break;
      case Source::speaker: {
        const uint16_t divisor = uint16_t(std::lround(1193181.8 / hz));
        played = 1193181.8 / divisor;
        pc().out(0x43, 0xB6);
        pc().out(0x42, uint8_t(divisor));
        pc().out(0x42, uint8_t(divisor >> 8));
        pc().out(0x61, uint8_t(pc().in(0x61) | 0x03));
        break;
      }
    }
    pc().run_until(end);
    return played;
  }

  // The left side of `input`'s stream on the line output, up to now: its
  // sample k is the source's sample k since power-on.
  struct Line {
    std::vector<float> left;
    double rate = 0;
    Ticks sample_ticks = 1;
    size_t at(Ticks t) const { return size_t(t / sample_ticks); }
  };
  Line line(MixerInput input) {
    pc::OutputStage& stage = pc().audio();
    stage.take(pc().now());
    Line line;
    for (size_t i = 0; i < stage.stream_count(); ++i) {
      const pc::OutputStage::Stream& s = stage.stream(i);
      if (s.source->input() != input) continue;
      line.rate = s.source->sample_rate();
      line.sample_ticks = s.source->sample_ticks();
      for (size_t k = 0; k < s.frames.size(); k += size_t(s.channels)) line.left.push_back(s.frames[k]);
      return line;
    }
    ADD_FAILURE() << "no such stream";
    return line;
  }

 private:
  void opl_write(uint8_t index, uint8_t value) {
    pc().out(0x388, index);
    pc().advance(pc::ticks_from_us(4));
    pc().out(0x389, value);
    pc().advance(pc::ticks_from_us(24));
  }
  // Voice 0 keyed on at the nearest the chip comes to `hz`, with the finest
  // frequency number of any multiple and block; the frequency it plays.
  double fm_tone(double hz) {
    static const double kMultiples[16] = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15};
    const double sample_rate = double(pc::kOscillatorNum) / double(pc::kOscillatorDen * pc::kOplSampleDivider);
    int best_multiple = 1, best_block = 0;
    long best_fnum = 0;
    for (int m = 0; m < 16; ++m)
      for (int block = 0; block < 8; ++block) {
        const long fnum = std::lround(hz * double(1 << (20 - block)) / (sample_rate * kMultiples[m]));
        if (fnum <= 1023 && fnum > best_fnum) best_multiple = m, best_block = block, best_fnum = fnum;
      }
    opl_write(0x23, uint8_t(0x20 | best_multiple));
    opl_write(0xA0, uint8_t(best_fnum));
    opl_write(0xB0, uint8_t(0x20 | best_block << 2 | best_fnum >> 8));
    return double(best_fnum) * sample_rate * kMultiples[best_multiple] / double(1 << (20 - best_block));
  }

  sb_test::Card card_;
};

struct ResponseCase {
  const char* name;
  SoundBlaster card;
  Source source;
  bool filter_bit;  // the Pro mixer's register 0Eh bit 5 set first
  std::vector<FilterSection> model;
  std::vector<double> hz;
};
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class CardResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(CardResponse, TheLineOutputFollowsTheCardsAnalogueFilters) {
  const ResponseCase& c = GetParam();
  constexpr double kSettle = 0.05, kMeasure = 0.2;
  Bench filtered(c.card, true), bare(c.card, false);
  std::vector<double> played;
  std::vector<Ticks> ends;  // of each tone (the same on both)
  for (Bench* bench : {&filtered, &bare}) {
    if (c.filter_bit) bench->mixer(pc::ProMixer::kOutput, pc::ProMixer::kFilterOff);
    played.clear();
    ends.clear();
    for (double hz : c.hz) {
      played.push_back(bench->play(c.source, hz, kSettle + kMeasure));
      ends.push_back(bench->pc().now());
    }
  }
  const Bench::Line on = filtered.line(input_of(c.source)), off = bare.line(input_of(c.source));
  ASSERT_EQ(on.left.size(), off.left.size());
  if (c.model.empty()) {
    EXPECT_EQ(std::memcmp(on.left.data(), off.left.data(), on.left.size() * sizeof(float)), 0)
        << "unfiltered, bit for bit";
    return;
  }
  for (size_t i = 0; i < played.size(); ++i) {
    const size_t to = on.at(ends[i]), from = to - size_t(kMeasure * on.rate);
    const double hz = played[i];
    const double db =
        20 * std::log10(level_at(on.left, from, to, on.rate, hz) / level_at(off.left, from, to, on.rate, hz));
    EXPECT_NEAR(db, model_db(c.model, hz), tolerance_db(c.model, hz)) << hz << " Hz";
  }
}

const std::vector<FilterSection> kCone = {{Pass::high, 2, 120}, {Pass::low, 2, 4500}};
const std::vector<double> kConeHz = {60, 120, 400, 1000, 4500, 6400, 9000};

INSTANTIATE_TEST_SUITE_P(
    Cards, CardResponse,
    testing::Values(
        ResponseCase{"ProDac", SoundBlaster::pro, Source::dac, false, {{Pass::low, 2, 3200}},
                     {500, 1600, 3200, 4500, 6400}},
        ResponseCase{"ProDacFilterBitSet", SoundBlaster::pro, Source::dac, true, {}, {1000, 6400}},
        ResponseCase{"ProFm", SoundBlaster::pro, Source::fm, false, {{Pass::low, 1, 8000}},
                     {1000, 4000, 8000, 11300, 16000}},
        ResponseCase{"ProFmFilterBitSet", SoundBlaster::pro, Source::fm, true, {{Pass::low, 1, 8000}}, {4000, 16000}},
        ResponseCase{"Sb2Dac", SoundBlaster::sb, Source::dac, false, {{Pass::low, 2, 4800}},
                     {500, 2400, 4800, 6800, 9600}},
        ResponseCase{"Sb2Fm", SoundBlaster::sb, Source::fm, false, {{Pass::low, 1, 12000}},
                     {1000, 6000, 12000, 17000, 24000}},
        ResponseCase{"AdlibFm", SoundBlaster::none, Source::fm, false, {}, {1000, 12000}},
        ResponseCase{"ProSpeaker", SoundBlaster::pro, Source::speaker, false, kCone, kConeHz},
        ResponseCase{"Sb2Speaker", SoundBlaster::sb, Source::speaker, false, kCone, kConeHz},
        ResponseCase{"SpeakerAlone", SoundBlaster::none, Source::speaker, false, kCone, kConeHz}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

// A 6.4 kHz tone on the Pro's DAC (an octave above its corner): 0Eh bit 5
// set, then a mixer reset. Right after the write the filtered line moves
// with the bare one sample for sample (only the coupling's memory of the
// filtered past stays between them), and the tone comes back down after the
// reset.
TEST(CardFilters, TheProMixersOutputFilterBitTakesTheDacsFilterOutAtItsInstant) {
  constexpr double kHz = 6400, kStretch = 0.2;
  const double model = model_db({{Pass::low, 2, 3200}}, kHz);
  Bench filtered(SoundBlaster::pro, true), bare(SoundBlaster::pro, false);
  Ticks ends[3] = {}, bit_at = 0;
  for (Bench* bench : {&filtered, &bare}) {
    bench->play(Source::dac, kHz, kStretch);
    ends[0] = bench->pc().now();
    bit_at = bench->pc().now() + pc::cost::kPortAccess;  // the data write, after the index
    bench->mixer(pc::ProMixer::kOutput, pc::ProMixer::kFilterOff);
    EXPECT_FALSE(bench->pc().audio().output_filter());
    bench->play(Source::dac, kHz, kStretch);
    ends[1] = bench->pc().now();
    bench->mixer(pc::ProMixer::kReset, 0);
    bench->play(Source::dac, kHz, kStretch);
    ends[2] = bench->pc().now();
  }
  EXPECT_TRUE(filtered.pc().audio().output_filter()) << "the reset value has the filter on";
  const Bench::Line on = filtered.line(MixerInput::voice), off = bare.line(MixerInput::voice);
  ASSERT_EQ(on.left.size(), off.left.size());
  // The last three quarters of each stretch.
  auto db = [&](Ticks end) {
    const size_t to = on.at(end), from = to - size_t(0.75 * kStretch * on.rate);
    return 20 * std::log10(level_at(on.left, from, to, on.rate, kHz) / level_at(off.left, from, to, on.rate, kHz));
  };
  EXPECT_NEAR(db(ends[0]), model, 0.1) << "filtered";
  EXPECT_NEAR(db(ends[1]), 0.0, 0.05) << "bypassed";
  EXPECT_NEAR(db(ends[2]), model, 0.1) << "filtered again";
  const size_t at = on.at(bit_at);
  auto apart = [&](size_t i) { return double(on.left[i]) - double(off.left[i]); };
  double before = 0, after = 0;
  for (size_t i = at - 40; i < at - 1; ++i) before = std::max(before, std::fabs(apart(i + 1) - apart(i)));
  for (size_t i = at + 1; i < at + 40; ++i) after = std::max(after, std::fabs(apart(i + 1) - apart(i)));
  EXPECT_GT(before, 1e-3);
  EXPECT_LT(after, 1e-5);
}

}  // namespace
