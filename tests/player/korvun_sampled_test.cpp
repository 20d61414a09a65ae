// VOC and WAV files played by the built `korvun` into a sound file: the
// shipped examples sound as their samples say (a WAV's tone at its pitch for
// its length, a VOC's rendered sound following its samples, its silence
// silent for as long as it says), every real file of the corpus plays for as
// long as its samples last or is refused with the player's line, and damaged
// files end normally; and a VOC on the PC speaker, its first block
// following its samples once the pulse-width carrier is filtered out, and
// how loud it is next to the same samples through the DSP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/digital_fixture.h"
#include "tests/support/korvun_run.h"
#include "tests/support/sound_analysis.h"

namespace {

namespace fs = std::filesystem;
using test_support::dsp_rate;

const fs::path kExamples = fs::path(KORVUN_SOURCE_DIR) / "examples";

struct Played {
  int status = -1;
  std::string err, screen;
  std::vector<float> sound;  // the left side
  int rate = 0;
  double seconds() const { return rate ? double(sound.size()) / rate : 0; }
};

class KorvunSampled : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-sampled-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // `words`: the player's command line (and options before it); the file's
  // name alone when none are given.
  Played play(const std::string& name, const std::string& bytes, const std::vector<std::string>& words = {}) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    std::vector<std::string> args = {"--screen", "screen.txt"};
    if (words.empty()) args.push_back(name);
    args.insert(args.end(), words.begin(), words.end());
    const test_support::Rendered r = test_support::render_with_korvun(args, dir_);
    Played p;
    p.status = r.status;
    p.err = r.err;
    p.rate = r.rate;
    p.sound = test_support::channel_of(r.frames, 0);
    p.screen = test_support::host_file_bytes(dir_ / "screen.txt");
    return p;
  }

  fs::path dir_;
};

// Windows of 10 ms whose level is above a tenth of the loudest: where the
// first begins and where the last ends, in seconds.
struct Span {
  double from = -1, to = -1;
};
Span loud_span(const std::vector<float>& s, int rate, double from_s = 0, double fraction = 0.1) {
  const size_t window = size_t(rate / 100);
  std::vector<double> levels;
  for (size_t i = 0; i + window <= s.size(); i += window)
    levels.push_back(test_support::rms(std::vector<float>(s.begin() + long(i), s.begin() + long(i + window))));
  const double top = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
  Span span;
  for (size_t k = size_t(from_s * 100); k < levels.size(); ++k) {
    if (levels[k] < fraction * top) continue;
    if (span.from < 0) span.from = double(k) / 100;
    span.to = double(k + 1) / 100;
  }
  return span;
}

std::vector<float> slice(const std::vector<float>& s, int rate, double from, double to) {
  const size_t a = size_t(std::max(0.0, from) * rate), b = std::min(s.size(), size_t(to * rate));
  return a < b ? std::vector<float>(s.begin() + long(a), s.begin() + long(b)) : std::vector<float>{};
}

// The best normalised correlation of `samples` (8-bit, held for their
// periods at `sample_rate`) with the output from about `near` seconds on,
// searched over 30 ms each way; and the instant where it is best.
struct Match {
  double correlation = 0;
  double at = 0;
};
Match best_match(const std::vector<float>& out, int rate, const std::string& samples, double sample_rate, double near) {
  std::vector<double> held(size_t(double(samples.size()) / sample_rate * rate));
  for (size_t i = 0; i < held.size(); ++i) held[i] = uint8_t(samples[size_t(double(i) * sample_rate / rate)]) - 128.0;
  Match best;
  const long from = long((near - 0.03) * rate), to = long((near + 0.03) * rate);
  for (long lag = std::max(0L, from); lag <= to; ++lag) {
    if (size_t(lag) + held.size() > out.size()) break;
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < held.size(); i += 3) {
      const double x = held[i], y = out[size_t(lag) + i];
      xy += x * y, xx += x * x, yy += y * y;
    }
    const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    if (c > best.correlation) best = {c, double(lag) / rate};
  }
  return best;
}

TEST_F(KorvunSampled, TheExampleWavPlaysItsToneAtItsPitchForItsLength) {
  const Played p = play("DEMO.WAV", test_support::host_file_bytes(kExamples / "DEMO.WAV"));
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.screen.find("Playing \"DEMO.WAV\" ... Done."), std::string::npos) << p.screen;
  // 2 s of 11025 Hz samples at the DSP's 11111 Hz, a 440 Hz tone made faster alike.
  const double speed = dsp_rate(0xA6) / 11025.0;
  const Span span = loud_span(p.sound, p.rate);
  EXPECT_NEAR(span.to - span.from, 2.0 / speed, 0.03);
  const std::vector<float> middle = slice(p.sound, p.rate, span.from + 0.5, span.to - 0.5);
  EXPECT_NEAR(test_support::strongest_frequency(middle, p.rate, 300, 600), 440.0 * speed, 0.5);
}

TEST_F(KorvunSampled, TheExampleVocFollowsItsSamplesAndItsSilenceIsSilentForItsLength) {
  const std::string voc = test_support::host_file_bytes(kExamples / "DEMO.VOC");
  ASSERT_GT(voc.size(), 26u);
  // Its blocks: a melody, a silence, a chord in a sound block and its
  // continuation, at time constant A6h.
  const test_support::ExpectedSound e = test_support::expected_sound(voc, false);
  const double rate = dsp_rate(0xA6);
  const size_t melody = (uint8_t(voc[27]) | uint8_t(voc[28]) << 8 | uint8_t(voc[29]) << 16) - 2;
  ASSERT_NEAR(double(melody), 1.2 * rate, 2);
  ASSERT_NEAR(double(e.samples.size() - melody), 1.2 * rate, 2);
  const Played p = play("DEMO.VOC", voc);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.screen.find("Playing \"DEMO.VOC\" ... Done."), std::string::npos) << p.screen;

  const Span onset = loud_span(p.sound, p.rate);
  const Match first = best_match(p.sound, p.rate, e.samples.substr(0, melody), rate, onset.from);
  EXPECT_GT(first.correlation, 0.95) << "the melody";
  const double melody_end = first.at + melody / rate;
  const Span chord_onset = loud_span(p.sound, p.rate, melody_end + 0.05);
  const Match second = best_match(p.sound, p.rate, e.samples.substr(melody), rate, chord_onset.from);
  EXPECT_GT(second.correlation, 0.95) << "the chord";

  // 0.3 s of silence (3332 periods), no longer.
  const double gap = second.at - melody_end;
  EXPECT_NEAR(gap, 3332 / rate, 0.005);
  const double tone = test_support::rms(slice(p.sound, p.rate, first.at, melody_end));
  EXPECT_LT(test_support::rms(slice(p.sound, p.rate, melody_end + 0.01, second.at - 0.01)), 0.01 * tone);
  const double total = second.at + (e.samples.size() - melody) / rate - first.at;
  EXPECT_NEAR(total, e.seconds, 0.005) << "the file's samples and silence, no more";
}

// The speaker's sound without the carrier of its sample interrupts (about
// 19 kHz) and without the thump of the cone's resting level moving when it
// is switched on and off: a windowed-sinc low-pass at 4 kHz, then a
// one-pole high-pass at 150 Hz.
std::vector<float> speaker_band(const std::vector<float>& in, int rate) {
  constexpr int kTaps = 127;
  const double cut = 4000.0 / rate;
  std::vector<double> h(kTaps);
  double sum = 0;
  for (int i = 0; i < kTaps; ++i) {
    const double x = i - (kTaps - 1) / 2.0;
    h[size_t(i)] = (x == 0 ? 2 * cut : std::sin(2 * M_PI * cut * x) / (M_PI * x)) *
                   (0.5 - 0.5 * std::cos(2 * M_PI * i / (kTaps - 1)));
    sum += h[size_t(i)];
  }
  std::vector<float> out(in.size());
  const double a = 1 / (1 + 2 * M_PI * 150.0 / rate);
  double y = 0, last = 0;
  for (size_t n = 0; n < in.size(); ++n) {
    double acc = 0;
    for (int i = 0; i < kTaps; ++i) {
      const long k = long(n) + i - (kTaps - 1) / 2;
      if (k >= 0 && size_t(k) < in.size()) acc += h[size_t(i)] * in[size_t(k)];
    }
    acc /= sum;
    y = a * (y + acc - last);
    last = acc;
    out[n] = float(y);
  }
  return out;
}

// The screen's lines from the one that is `first` on, without the blank
// rows at the bottom.
std::vector<std::string> lines_from(const std::string& screen, const std::string& first) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = screen.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(screen.substr(at, end - at));
  lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), first));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}


TEST_F(KorvunSampled, TheExampleVocPlaysItsFirstBlockOnTheSpeakerFollowingItsSamples) {
  const std::string voc = test_support::host_file_bytes(kExamples / "DEMO.VOC");
  ASSERT_GT(voc.size(), 32u);
  const uint8_t tc = uint8_t(voc[30]);
  const std::string melody = voc.substr(32, (uint8_t(voc[27]) | uint8_t(voc[28]) << 8 | uint8_t(voc[29]) << 16) - 2);
  // The speaker plays the block at its own rate, for its own length.
  const double length = double(melody.size()) / dsp_rate(tc);
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> lines;
  } cases[] = {
      {"the pc option",
       {"DEMO.VOC", "pc"},
       {"Sound Blaster DSP installed at IRQ: 7.", "Port address: 220", "Sound Blaster Pro detected.",
        "Playing \"DEMO.VOC\" ... Done."}},
      {"no Sound Blaster", {"--sound", "none", "DEMO.VOC"}, {"Using internal speaker.", "Playing \"DEMO.VOC\" ... Done."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Played p = play("DEMO.VOC", voc, c.words);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(lines_from(p.screen, c.lines.front()), c.lines) << p.screen;
    const std::vector<float> band = speaker_band(p.sound, p.rate);
    // Above a quarter of the loudest: the cone's thump as the speaker is
    // switched off, 10 ms after the sound, stays below that.
    const Span span = loud_span(band, p.rate, 0, 0.25);
    EXPECT_NEAR(span.to - span.from, length, 0.02) << "the first block only, at its own rate";
    EXPECT_GT(best_match(band, p.rate, melody, dsp_rate(tc), span.from).correlation, 0.9)
        << "the rendered sound follows the block's samples";
  }
}

TEST_F(KorvunSampled, TheSpeakerSoundsBelowButNotFarBelowTheDspForTheSameSamples) {
  const std::string voc = test_support::host_file_bytes(kExamples / "DEMO.VOC");
  const double melody = ((uint8_t(voc[27]) | uint8_t(voc[28]) << 8 | uint8_t(voc[29]) << 16) - 2) / dsp_rate(uint8_t(voc[30]));
  auto level = [&](const std::vector<std::string>& words) {
    const Played p = play("DEMO.VOC", voc, words);
    EXPECT_EQ(p.status, 0) << p.err;
    const std::vector<float> band = speaker_band(p.sound, p.rate);
    const double from = loud_span(band, p.rate).from;
    return test_support::rms(slice(band, p.rate, from + 0.1, from + melody - 0.1));
  };
  const double ratio = level({"DEMO.VOC", "pc"}) / level({"DEMO.VOC"});
  // The speaker swings a fifth of full scale, the DSP 0.8 of it either way;
  // the width table is steepest around silence, so quieter samples lose
  // less. For the example's tones at 45 % of full scale the speaker is
  // about as loud as one FM voice at full level, some 11 dB below the DSP.
  EXPECT_GT(ratio, 0.2);
  EXPECT_LT(ratio, 0.5);
}

class KorvunCorpusSound : public KorvunSampled, public ::testing::WithParamInterface<std::string> {};

TEST_P(KorvunCorpusSound, PlaysForAsLongAsItsSamplesLastOrIsRefused) {
  if (auto why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  const bool wav = GetParam().rfind("wav/", 0) == 0;
  const std::string name = wav ? "SOUND.WAV" : "SOUND.VOC";
  const std::string bytes = test_support::host_file_bytes(test_support::corpus_dir() / GetParam());
  const test_support::ExpectedSound e = test_support::expected_sound(bytes, wav);
  // What the run takes besides the sound: set-up, a file that plays nothing, the end.
  const Played nothing = play("NOTHING.VOC", test_support::voc_header());
  const Played p = play(name, bytes);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  if (e.refused) {
    EXPECT_NE(p.screen.find("Unable to play \"" + name + "\", format not supported."), std::string::npos) << p.screen;
    return;
  }
  EXPECT_NE(p.screen.find("Playing \"" + name + "\" ... Done."), std::string::npos) << p.screen;
  const double took = p.seconds() - nothing.seconds();
  EXPECT_GT(took, e.seconds - 0.02);
  EXPECT_LT(took, e.seconds + 0.02) << "no longer than its sound";
}

INSTANTIATE_TEST_SUITE_P(Files, KorvunCorpusSound, ::testing::ValuesIn(test_support::corpus_sound_files()),
                         [](const auto& info) { return test_support::test_name_of(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KorvunCorpusSound);

TEST_F(KorvunSampled, DamagedFilesEndNormallyWithTheirOwnLine) {
  using namespace test_support;
  const std::string tone(4000, '\x60');
  WavSpec rate0, absurd;
  rate0.rate = 0;
  absurd.rate = 0x7FFFFFFF;
  WavSpec longer;
  longer.data_length = 0x40000000;
  const struct {
    const char* name;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"HALF.VOC", voc_header().substr(0, 10), " ... Done."},
      {"LONG.VOC", voc_header() + std::string("\x01\xFF\xFF\xFF\xA6\x00", 6) + tone, " ... Done."},
      {"FAST.VOC", voc_header() + voc_sound(0xFF, tone) + voc_sound(0x00, tone.substr(0, 800)), " ... Done."},
      {"OFFSET.VOC", voc_header(0xFFF0) + voc_sound(0xA6, tone), " ... Done."},
      {"HEADER.WAV", wav_file(tone).substr(0, 30), ", format not supported."},
      {"RATE0.WAV", wav_file(tone, rate0), ", format not supported."},
      {"ABSURD.WAV", wav_file(tone, absurd), ", format not supported."},
      {"CUT.WAV", wav_file(tone, longer), " ... Done."},
      {"NOISE.WAV", distinct_samples(3000), ", format not supported."},
  };
  for (const auto& c : cases) {
    const Played p = play(c.name, c.bytes);
    EXPECT_EQ(p.status, 0) << c.name << ": " << p.err;
    EXPECT_EQ(p.err, "") << c.name;
    EXPECT_NE(p.screen.find(std::string(c.name) + "\"" + c.line), std::string::npos) << c.name << "\n" << p.screen;
    EXPECT_LT(p.seconds(), 3.0) << c.name;
  }
}

}  // namespace
