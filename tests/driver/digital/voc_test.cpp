// VOC playback through functions 5 and 6 on the emulated Sound Blaster: each
// block type as the DSP plays it (time constant, command, the samples it
// fetched), every block right behind the one before it with no silence the
// file does not hold, the switch of the DSP's setting at a block's first
// byte, silence for its periods, continuations however many blocks stand
// between, blocks without sound stepped over, new-format blocks converted to
// 8-bit mono, and the image's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/digital_fixture.h"
#include "tests/support/tone_file.h"

namespace {

using namespace test_support;

using Bytes = std::vector<uint8_t>;

std::string le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// How often `run` starts in `samples`.
int times_played(const std::vector<uint8_t>& samples, const std::string& run) {
  int n = 0;
  for (auto it = samples.begin();; ++it) {
    it = std::search(it, samples.end(), run.begin(), run.end(), [](uint8_t a, char b) { return a == uint8_t(b); });
    if (it == samples.end()) return n;
    ++n;
  }
}

// What lies between the end of `first` and the start of `second`.
std::vector<uint8_t> between(const std::vector<uint8_t>& samples, const std::string& first, const std::string& second) {
  const long a = find_run(samples, first), b = find_run(samples, second);
  if (a < 0 || b < 0 || b < a + long(first.size())) return {0xEE};
  return std::vector<uint8_t>(samples.begin() + a + long(first.size()), samples.begin() + b);
}

class Voc : public DigitalTest {};

// A VOC file made of pieces, and what it holds: each sample of its sound in
// order, with the sample period it is played at and the silence the file
// holds before it (a silence block's periods).
struct Piece {
  enum Kind { sound, continuation, silence, texts } kind;
  uint16_t count;  // samples, periods or text blocks
  uint8_t tc;      // of a sound or silence block
};
struct StreamFile {
  std::string voc;
  std::string samples;
  std::vector<double> period, silence_before;
  std::vector<size_t> block_start;  // the index of each block's first sample
};
StreamFile stream_file(const std::vector<Piece>& pieces) {
  size_t total = 0;
  for (const Piece& p : pieces)
    if (p.kind == Piece::sound || p.kind == Piece::continuation) total += p.count;
  // One run of distinct samples cut into the blocks: no two neighbours are
  // equal, across the blocks' ends too.
  const std::string all = distinct_samples(total, 21);
  StreamFile f;
  f.voc = voc_header();
  double silence = 0, period = 0;
  for (const Piece& p : pieces) {
    switch (p.kind) {
      case Piece::silence:
        f.voc += voc_silence(p.count, p.tc);
        silence += p.count / dsp_rate(p.tc);
        break;
      case Piece::texts:
        for (int i = 0; i < p.count; ++i) f.voc += voc_block(5, "text " + std::to_string(i) + '\0');
        break;
      default: {
        const std::string data = all.substr(f.samples.size(), p.count);
        if (p.kind == Piece::sound) period = 1 / dsp_rate(p.tc);
        f.voc += p.kind == Piece::sound ? voc_sound(p.tc, data) : voc_block(2, data);
        f.block_start.push_back(f.samples.size());
        f.samples += data;
        f.period.insert(f.period.end(), p.count, period);
        f.silence_before.insert(f.silence_before.end(), p.count, 0);
        f.silence_before[f.silence_before.size() - p.count] = silence;
        silence = 0;
      }
    }
  }
  f.voc += voc_terminator();
  return f;
}

// The correlation of `values` with the DAC's level in the middle of each
// one's period, `period` after period from the onset `at` of the first.
double held_correlation(const DacStream& s, double at, const std::string& values, double period) {
  std::vector<double> want, got;
  for (size_t j = 0; j < values.size(); ++j) {
    const size_t k = size_t((at + (double(j) + 0.5) * period) * s.rate);
    if (k >= s.levels.size()) break;
    want.push_back((uint8_t(values[j]) - 128) / 128.0);
    got.push_back(s.levels[k]);
  }
  return want.size() == values.size() ? correlation(want, got) : 0;
}

std::vector<Piece> ten(uint16_t samples, uint8_t tc, uint16_t silence_periods = 0, uint8_t silence_tc = 0) {
  std::vector<Piece> pieces;
  for (int i = 0; i < 10; ++i) {
    if (i && silence_periods) pieces.push_back({Piece::silence, silence_periods, silence_tc ? silence_tc : tc});
    pieces.push_back({Piece::sound, samples, tc});
  }
  return pieces;
}

TEST_F(Voc, EveryBlockPlaysRightBehindTheOneBeforeWithNoMoreSilenceThanTheFileHolds) {
  constexpr uint8_t k8kHz = 0x83, k11kHz = 0xA6;
  std::vector<Piece> alternating;
  for (int i = 0; i < 10; ++i) {
    if (i) alternating.push_back({Piece::silence, 150, 0x9C});
    alternating.push_back({Piece::sound, 1000, i % 2 ? k8kHz : k11kHz});
  }
  auto behind_texts = [](uint16_t texts) {
    return std::vector<Piece>{{Piece::sound, 1000, k11kHz}, {Piece::texts, texts, 0}, {Piece::continuation, 2000, 0}};
  };
  std::vector<Piece> small = {{Piece::sound, 500, k11kHz}};
  for (int i = 0; i < 200; ++i) small.push_back({Piece::continuation, 20, 0});
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
  };
  std::vector<Case> cases;
  // Ten blocks of each length at each rate, back to back and with 100
  // periods of silence between them.
  for (uint16_t samples : {300, 1000, 4096})
    for (uint8_t tc : {k8kHz, k11kHz})
      for (uint16_t silence : {0, 100})
        cases.push_back({"ten " + std::to_string(samples) + "-sample blocks at " + (tc == k8kHz ? "8" : "11") +
                             " kHz" + (silence ? ", silence between" : ""),
                         ten(samples, tc, silence)});
  const Case more[] = {
      {"ten 4096-sample blocks at 11 kHz, silence at 8 kHz between", ten(4096, k11kHz, 400, k8kHz)},
      {"blocks at 8 and 11 kHz in turn, silence at 10 kHz between", alternating},
      {"a continuation right behind its block", behind_texts(0)},
      {"a continuation behind one text block", behind_texts(1)},
      {"a continuation behind 31 text blocks", behind_texts(31)},
      {"a continuation behind 33 text blocks", behind_texts(33)},
      {"a continuation behind 40 text blocks", behind_texts(40)},
      {"200 continuations of 20 bytes", small},
      {"a continuation after silence at another rate",
       {{Piece::sound, 1500, k11kHz}, {Piece::silence, 300, k8kHz}, {Piece::continuation, 1500, 0}}},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamFile f = stream_file(c.pieces);
    ASSERT_EQ(play_voc(place(f.voc)), 0);
    double seconds = 0;
    for (size_t i = 0; i < f.samples.size(); ++i) seconds += f.period[i] + f.silence_before[i];
    const DacStream stream = capture_levels(seconds + 1);
    EXPECT_TRUE(stream.ended);

    // Every sample of the file once, in order, and nothing else but silence.
    std::vector<HeldSample> played;
    for (const HeldSample& h : held_samples(stream))
      if (h.value != 0x80) played.push_back(h);
    std::string values;
    for (const HeldSample& h : played) values += char(h.value);
    ASSERT_EQ(differs(values, f.samples), "") << [&] {
      std::string d;
      char b[16];
      for (size_t i = 0; i < 8 && i < played.size(); ++i) std::snprintf(b, sizeof b, "%02X@%.5f ", played[i].value, played[i].at), d += b;
      d += "| want ";
      for (size_t i = 0; i < 8; ++i) std::snprintf(b, sizeof b, "%02X ", uint8_t(f.samples[i])), d += b;
      return d;
    }();

    // Each sample begins one period after the one before it, and after the
    // silence the file holds between them: within a driver tick.
    double worst = 0;
    size_t worst_at = 0;
    for (size_t i = 1; i < played.size(); ++i) {
      const double off = std::fabs(played[i].at - played[i - 1].at - f.period[i - 1] - f.silence_before[i]);
      if (off > worst) worst = off, worst_at = i;
    }
    EXPECT_LE(worst, 0.002) << "at sample " << worst_at << " of " << played.size();
    const double last_end = played.back().at + f.period.back();
    EXPECT_LE(stream.seconds, last_end + 0.005) << "playback ends with the sound";

    // Each block as the DAC holds it, against its samples held for their
    // periods from the block's first one on.
    for (size_t b = 0; b < f.block_start.size(); ++b) {
      const size_t from = f.block_start[b];
      const size_t to = b + 1 < f.block_start.size() ? f.block_start[b + 1] : f.samples.size();
      EXPECT_GE(held_correlation(stream, played[from].at, f.samples.substr(from, to - from), f.period[from]), 0.99)
          << "block " << b;
    }
  }
}

TEST_F(Voc, AFileOfItsHeaderAloneStartsNothing) {
  EXPECT_EQ(request(5, 0, 0, file("EMPTY.VOC", voc_header())).ax, 0);
  EXPECT_FALSE(playing());
  EXPECT_EQ(play_voc(place(voc_header())), 0);
  EXPECT_FALSE(playing());
  EXPECT_EQ(request(5, 0, 0, file("NOTHING.VOC", "")).ax, 0) << "an empty file";
  EXPECT_FALSE(playing());
}

TEST_F(Voc, AFileThatCannotBeOpenedGivesFFFFhAndStopsWhatPlayed) {
  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xA6, distinct_samples(20000)))), 0);
  ASSERT_TRUE(playing());
  FarAddr name{0, 0};
  run([&] {
    name = h.dos_block(1);
    DriverHarness::put_string(name, "NOFILE.VOC");
  });
  EXPECT_EQ(request(5, 0, 0, name).ax, 0xFFFF);
  EXPECT_FALSE(playing());
}

TEST_F(Voc, ASoundBlockPlaysAtItsTimeConstantWithThePacksCommand) {
  const struct {
    uint8_t tc, pack;
    Bytes writes;
  } cases[] = {
      {0xA6, 0, {0x40, 0xA6, 0x14, 0xE0, 0xE0}},
      {0x83, 1, {0x40, 0x83, 0x75, 0xE0, 0xE0}},
      {0xD3, 2, {0x40, 0xD3, 0x77, 0xE0, 0xE0}},
      {0x9C, 3, {0x40, 0x9C, 0x17, 0xE0, 0xE0}},
  };
  for (const auto& c : cases) {
    take_dsp_writes();
    ASSERT_EQ(play_voc(place(voc_header() + voc_sound(c.tc, std::string(3000, '\x35'), c.pack))), 0);
    Bytes writes = take_dsp_writes();
    writes.erase(writes.begin(), std::find(writes.begin(), writes.end(), uint8_t(0x40)));
    EXPECT_EQ(writes, c.writes) << "pack " << int(c.pack);
    EXPECT_EQ(dsp().time_constant(), c.tc);
    EXPECT_TRUE(playing());
    stop();
  }
}

TEST_F(Voc, ABlockInAnotherTimeConstantStartsInItAtTheByteWhereTheOneBeforeItEnds) {
  const std::string one = distinct_samples(5000, 1), two = distinct_samples(3000, 2);
  take_dsp_writes();
  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xA6, one) + voc_sound(0xD3, two) + voc_terminator())), 0);
  ASSERT_TRUE(wait_until([&] { return dsp().time_constant() == 0xD3; }, 2.0, 0.01));
  EXPECT_NEAR(ring_position(), 5000 % 4096, 2) << "the DMA goes on from the first block's end";
  const Bytes writes = take_dsp_writes();
  // Once the second block is placed, the DSP (halted) is given a single
  // transfer of what is left of the first, 5000 bytes from the start; at
  // its interrupt the handler starts it again in the second's setting.
  const Bytes halt_and_aim = {0xD0, 0x14};
  const auto aimed = std::search(writes.begin(), writes.end(), halt_and_aim.begin(), halt_and_aim.end());
  ASSERT_NE(aimed, writes.end());
  ASSERT_GE(writes.end() - aimed, 4);
  const int left = aimed[2] | aimed[3] << 8;
  EXPECT_GT(left, 0);
  EXPECT_LT(left, 5000);
  const Bytes again = {0x40, 0xD3, 0x14, 0xD0, 0xD0};
  EXPECT_EQ(Bytes(writes.end() - 5, writes.end()), again);
  stop();
  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xA6, one) + voc_sound(0xD3, two) + voc_terminator())), 0);
  const auto out = capture(2.0);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(played_whole(out.samples, one + two), "") << "one run of samples";
}

TEST_F(Voc, AnExtendedBlockIsSetAsideAndTheSoundBlockAfterItKeepsItsOwnTimeConstantAndPack) {
  const std::string data = distinct_samples(3000);
  // Extended: time constant D2h (16-bit), pack 1, mono.
  const std::string extended = voc_block(8, le16(0xD200) + '\x01' + '\x00');
  ASSERT_EQ(play_voc(place(voc_header() + extended + voc_sound(0xA6, data) + voc_terminator())), 0);
  const auto out = capture(2.0);
  EXPECT_EQ(dsp().time_constant(), 0xA6);
  EXPECT_EQ(played_whole(out.samples, data), "");
  const Bytes writes = take_dsp_writes();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), uint8_t(0x75)), 0) << "no 4-bit ADPCM command";
}

TEST_F(Voc, SilencePlaysForItsLengthInSamplePeriodsOfItsTimeConstantAsEightBitSilence) {
  const std::string one = distinct_samples(1500, 3), two = distinct_samples(1500, 4);
  for (uint8_t pack : {0, 1}) {
    SCOPED_TRACE("pack " + std::to_string(pack));
    // 2000 periods at 8000 a second: 0.25 s, between two sounds at 22 kHz.
    const std::string voc =
        voc_header() + voc_sound(0xD3, one, pack) + voc_silence(2000, 0x83) + voc_sound(0xD3, two) + voc_terminator();
    take_dsp_writes();
    ASSERT_EQ(play_voc(place(voc)), 0);
    ASSERT_TRUE(wait_until([&] { return dsp().time_constant() == 0x83; }, 1.0, 0.01));
    const double start = now_seconds();
    Bytes writes = take_dsp_writes();
    EXPECT_EQ(Bytes(writes.end() - 5, writes.end()), (Bytes{0x40, 0x83, 0x14, 0xD0, 0xD0})) << "8-bit silence";
    ASSERT_TRUE(wait_until([&] { return dsp().time_constant() == 0xD3; }, 1.0, 0.01));
    EXPECT_NEAR((now_seconds() - start) * dsp_rate(0x83), 2000, 0.002 * dsp_rate(0x83));
    stop();
  }
  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xD3, one) + voc_silence(2000, 0x83) + voc_sound(0xD3, two) +
                           voc_terminator())),
            0);
  const auto out = capture(2.0);
  EXPECT_EQ(between(out.samples, one, two), Bytes{0x80}) << "silent between the two sounds";
}

TEST_F(Voc, TheHeadersOffsetWordHasNoEffect) {
  const std::string data = distinct_samples(2000);
  for (uint16_t offset : {0x001A, 0x0000, 0x0100, 0xFFFF}) {
    ASSERT_EQ(play_voc(place(voc_header(offset) + voc_sound(0xD3, data) + voc_terminator())), 0);
    const auto out = capture(1.0);
    EXPECT_TRUE(out.ended) << offset;
    EXPECT_EQ(played_whole(out.samples, data), "") << "offset word " << offset;
  }
}

TEST_F(Voc, BlocksWithoutSoundAreSteppedOverAndARepeatedStretchPlaysOnce) {
  const std::string data = distinct_samples(2500);
  const std::string sound = voc_sound(0xD3, data);
  const std::string text = voc_block(5, std::string("made by a test") + '\0');
  const std::string marker = voc_block(4, le16(7));
  const std::string repeat = voc_block(6, le16(3)), repeat_end = voc_block(7, "");
  const struct {
    const char* name;
    std::string blocks;
    int plays;
  } cases[] = {
      {"a text first", text + sound, 1},
      {"a marker between", marker + sound + marker, 1},
      {"a repeated stretch", repeat + sound + repeat_end, 1},
      {"a text alone", text, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(play_voc(place(voc_header() + c.blocks + voc_terminator())), 0) << c.name;
    const auto out = capture(2.0);
    EXPECT_TRUE(out.ended) << c.name;
    EXPECT_EQ(times_played(out.samples, data), c.plays) << c.name;
    if (c.plays) EXPECT_EQ(played_whole(out.samples, data), "") << c.name;
  }
}

TEST_F(Voc, ATypeTheReaderDoesNotKnowEndsPlayback) {
  const std::string data = distinct_samples(2000);
  ASSERT_EQ(play_voc(place(voc_header() + voc_block(0x0A, "abc") + voc_sound(0xD3, data))), 0);
  EXPECT_FALSE(playing());
  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xD3, data) + voc_block(0x0A, "abc") + voc_sound(0xD3, data))),
            0);
  const auto out = capture(2.0);
  EXPECT_EQ(times_played(out.samples, data), 1);
}

TEST_F(Voc, AContinuationGoesOnWithoutAPauseInTheSoundBlocksTimeConstantAndPack) {
  const std::string a = distinct_samples(3000, 5), b = distinct_samples(5000, 6), c = distinct_samples(2100, 7);
  const std::string text = voc_block(5, std::string("x") + '\0');
  const std::string voc = voc_header() + voc_sound(0xD3, a) + voc_block(2, b) + text + voc_block(2, c) + voc_terminator();
  take_dsp_writes();
  ASSERT_EQ(play_voc(place(voc)), 0);
  const auto out = capture(2.0);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(played_whole(out.samples, a + b + c), "") << "one run of samples";
  const Bytes writes = take_dsp_writes();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), uint8_t(0x14)), 1) << "one transfer start";

  // After a silence, a continuation starts again in the sound block's own
  // time constant, not the silence's.
  const std::string after_silence = voc_header() + voc_sound(0xD3, a) + voc_silence(1500, 0x83) + voc_block(2, b);
  ASSERT_EQ(play_voc(place(after_silence)), 0);
  ASSERT_TRUE(wait_until([&] { return engine().block_state == 0x0C; }, 1.0));
  ASSERT_TRUE(wait_until([&] { return engine().block_state != 0x0C; }, 1.0));
  EXPECT_EQ(dsp().time_constant(), 0xD3);
  const auto rest = capture(2.0);
  EXPECT_EQ(played_whole(rest.samples, b), "");

  // An ADPCM continuation goes on from the sound before it: no new reference.
  take_dsp_writes();
  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xD3, std::string(3000, '\x35'), 1) +
                           voc_block(2, std::string(3000, '\x53')) + voc_terminator())),
            0);
  capture(2.0);
  const Bytes adpcm = take_dsp_writes();
  EXPECT_EQ(std::count(adpcm.begin(), adpcm.end(), uint8_t(0x75)), 1);
  EXPECT_EQ(std::count(adpcm.begin(), adpcm.end(), uint8_t(0xD0)), 1) << "halted once, at the end";

  // A continuation with no sound block before it has nothing to go on from.
  ASSERT_EQ(play_voc(place(voc_header() + voc_block(2, b) + voc_sound(0xD3, a) + voc_terminator())), 0);
  const auto alone = capture(2.0);
  EXPECT_EQ(times_played(alone.samples, b.substr(0, 16)), 0);
  EXPECT_EQ(played_whole(alone.samples, a), "");
}

// 16-bit samples as the DSP would play their high bytes.
std::string high_bytes(const std::string& pcm16, int channels) {
  std::string out;
  const size_t step = size_t(2 * channels);
  for (size_t i = 0; i + step <= pcm16.size(); i += step) {
    int sum = 0;
    for (size_t k = 1; k < step; k += 2) sum += int8_t(pcm16[i + k]);
    out += char(sum / channels + 0x80);
  }
  return out;
}

TEST_F(Voc, NewFormatBlocksOfPcmPlayAsEightBitMonoAndTheOthersAreSteppedOver) {
  const std::string mono8 = distinct_samples(3000, 8);
  std::string pcm16;
  // Whole 8-bit steps, which the rounding to 8 bits leaves as they are.
  for (char c : distinct_samples(6000, 9)) pcm16 += std::string{char(0x00), char(uint8_t(c) ^ 0x80)};
  std::string stereo8;
  const std::string left = distinct_samples(2000, 10);
  for (char c : left) stereo8 += std::string{c, c};
  const std::string after = distinct_samples(1000, 11);
  const struct {
    const char* name;
    std::string block;
    std::string played;  // empty: stepped over
    uint8_t tc;
  } cases[] = {
      {"8-bit mono at 22050 Hz", voc_new_format(22050, 8, 1, 0, mono8), mono8, 0xD3},
      {"16-bit mono at 11025 Hz", voc_new_format(11025, 16, 1, 4, pcm16), high_bytes(pcm16, 1), 0xA6},
      {"8-bit stereo at 11025 Hz", voc_new_format(11025, 8, 2, 0, stereo8), left, 0xA6},
      {"A-law", voc_new_format(11025, 8, 1, 6, mono8), "", 0xD3},
      {"rate 0", voc_new_format(0, 8, 1, 0, mono8), "", 0xD3},
      {"16 bits called 8-bit", voc_new_format(11025, 16, 1, 0, mono8), "", 0xD3},
      {"4-bit ADPCM in stereo", voc_new_format(11025, 4, 2, 1, mono8), "", 0xD3},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(play_voc(place(voc_header() + c.block + voc_sound(0xD3, after) + voc_terminator())), 0) << c.name;
    if (!c.played.empty()) EXPECT_EQ(dsp().time_constant(), c.tc) << c.name;
    const auto out = capture(2.0);
    EXPECT_TRUE(out.ended) << c.name;
    if (!c.played.empty()) EXPECT_EQ(played_whole(out.samples, c.played), "") << c.name;
    EXPECT_EQ(played_whole(out.samples, after), "") << c.name << ": the block after it";
  }
  // 16-bit stereo at 44100 Hz plays at half the rate, through the low-pass.
  ASSERT_EQ(play_voc(place(voc_header() + voc_new_format(44100, 16, 2, 4, pcm16) + voc_terminator())), 0);
  EXPECT_EQ(dsp().time_constant(), 0xD3);
  const auto halved = capture(2.0);
  EXPECT_TRUE(halved.ended);
  EXPECT_NEAR(halved.seconds, double(pcm16.size() / 8) / dsp_rate(0xD3), 0.005);
  take_dsp_writes();
  ASSERT_EQ(play_voc(place(voc_header() + voc_new_format(8000, 4, 1, 1, std::string(2000, '\x35')))), 0);
  const Bytes writes = take_dsp_writes();
  EXPECT_EQ(Bytes(writes.end() - 5, writes.end()), (Bytes{0x40, 0x83, 0x75, 0xE0, 0xE0})) << "4-bit ADPCM";
}

TEST_F(Voc, AnImageIsReadToItsLengthItsDosBlockOrByte65280WhicheverComesFirst) {
  // A sound block that claims more than any image holds.
  const std::string data = distinct_samples(65535 - 26 - 6, 12);
  const std::string image = voc_header() + voc_block(1, std::string{char(0xD3), 0} + data).substr(0, 65535);
  const size_t header = 26 + 4 + 2;
  const struct {
    const char* name;
    size_t image_bytes;
    uint16_t bx;
    size_t played;
  } cases[] = {
      {"the whole image", 65535, 0, 65280 - header},
      {"its length in BX", 65535, 65535, 65280 - header},
      {"a shorter length in BX", 65535, 3000, 3000 - header},
      {"an image of 4992 bytes, all of its DOS block", 4992, 0, 4992 - header},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(play_voc(place(image.substr(0, c.image_bytes)), c.bx), 0) << c.name;
    const auto out = capture(4.0);
    EXPECT_TRUE(out.ended) << c.name;
    EXPECT_EQ(played_whole(out.samples, data.substr(0, c.played)), "") << c.name;
    EXPECT_LT(find_run(out.samples, data.substr(c.played, 8)), 0) << c.name << ": nothing further";
    EXPECT_EQ(std::count(out.samples.begin(), out.samples.end(), kPoison), 0) << c.name;
  }
}

}  // namespace
