// WAV playback through functions 58 and 59 on the emulated Sound Blaster:
// the rate's time constant, the chunks walked to the format and the data in
// either order (only the data is ever played), PCM of other widths and
// channel counts converted to 8-bit mono, fast files at half their rate in
// tune and with what folds down held far below the sound, wide samples
// rounded with dither, the files refused, the end of playback with the data,
// and the header kept in canonical form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/digital_fixture.h"
#include "tests/support/far_memory.h"
#include "tests/support/sound_analysis.h"

namespace {

using namespace test_support;

using Bytes = std::vector<uint8_t>;

class Wav : public DigitalTest {};

WavSpec at_rate(uint32_t rate) {
  WavSpec s;
  s.rate = rate;
  return s;
}

// Everything the DSP played before `sound` began.
Bytes played_before(const std::vector<uint8_t>& samples, const std::string& sound) {
  const long at = find_run(samples, sound.substr(0, 16));
  return at < 0 ? Bytes{0xEE} : Bytes(samples.begin(), samples.begin() + at);
}

TEST_F(Wav, TheSampleRateGivesTheTimeConstant) {
  const struct {
    uint32_t rate;
    uint8_t tc;
  } cases[] = {
      {11025, 0xA6}, {22050, 0xD3}, {8000, 0x83}, {3892, 0x00}, {23000, 0xD5},
      // Above 23000 Hz the time constant nearest half the rate.
      {23001, 0xA9}, {44100, 0xD3}, {48000, 0xD6}, {65535, 0xE1},
  };
  for (const auto& c : cases) {
    take_dsp_writes();
    ASSERT_EQ(play_wav(place(wav_file(std::string(3000, '\x40'), at_rate(c.rate)))), 0) << c.rate;
    EXPECT_EQ(take_dsp_writes(), (Bytes{0x40, c.tc, 0x14, 0xE0, 0xE0})) << c.rate << " Hz";
    EXPECT_EQ(dsp().time_constant(), c.tc);
    stop();
  }
}

TEST_F(Wav, TheChunksAreWalkedToTheDataAndOnlyTheDataPlays) {
  const std::string data = distinct_samples(5001);
  const std::string fact = riff_chunk("fact", std::string(4, '\x11'));
  const std::string list = riff_chunk("LIST", "INFOISFT" + std::string("\x05\0\0\0odd!\0\0", 10));
  WavSpec longer_format;
  longer_format.format_extra = std::string(2, '\0');  // cbSize: an 18-byte format
  longer_format.before = {fact, list};
  WavSpec odd_chunk;
  odd_chunk.before = {riff_chunk("junk", std::string(33, '\x22'))};
  WavSpec extensible;
  extensible.tag = 0xFFFE;
  extensible.format_extra = std::string("\x16\0\x08\0\x04\0\0\0\x01\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 24);
  const struct {
    const char* name;
    WavSpec spec;
  } cases[] = {
      {"the canonical layout", WavSpec()},
      {"an 18-byte format, fact and LIST first", longer_format},
      {"an odd-sized chunk first", odd_chunk},
      {"the extensible format of PCM", extensible},
  };
  for (const auto& c : cases) {
    const std::string image = wav_file(data, c.spec);
    ASSERT_EQ(play_wav(place(image), uint16_t(image.size())), 0) << c.name;
    EXPECT_EQ(dsp().time_constant(), 0xA6) << c.name;
    const auto out = capture(2.0);
    EXPECT_TRUE(out.ended) << c.name;
    EXPECT_EQ(played_whole(out.samples, data), "") << c.name;
    EXPECT_EQ(played_before(out.samples, data), Bytes{0x80}) << c.name << ": nothing of the header plays";
    // The header as the canonical 44 bytes.
    const std::string header(reinterpret_cast<const char*>(h.data().digital.wav_header), 44);
    EXPECT_EQ(differs(header.substr(12), wav_file(data).substr(12, 32)), "") << c.name;
  }
}

TEST_F(Wav, WiderSamplesAndMoreChannelsPlayAsEightBitMonoAtTheirRate) {
  const std::string voice = distinct_samples(3000, 3);
  // Whole 8-bit steps in the wider samples, which the rounding to 8 bits
  // leaves as they are.
  std::string mono16, stereo16, mono24, stereo8;
  for (size_t i = 0; i < voice.size(); ++i) {
    const char high = char(uint8_t(voice[i]) ^ 0x80);
    mono16 += std::string{char(0x00), high};
    mono24 += std::string{char(0x00), char(0x00), high};
    stereo16 += std::string{char(0x00), high, char(0x00), high};
    stereo8 += std::string{voice[i], voice[i]};
  }
  const struct {
    const char* name;
    std::string data;
    uint16_t channels, bits;
    uint32_t rate;
    std::string played;
    uint8_t tc;
  } cases[] = {
      {"16-bit mono", mono16 + '\x01', 1, 16, 11025, voice, 0xA6},
      {"24-bit mono", mono24, 1, 24, 11025, voice, 0xA6},
      {"8-bit stereo", stereo8, 2, 8, 22050, voice, 0xD3},
      {"16-bit stereo", stereo16, 2, 16, 22050, voice, 0xD3},
  };
  for (const auto& c : cases) {
    WavSpec spec;
    spec.channels = c.channels;
    spec.bits = c.bits;
    spec.rate = c.rate;
    ASSERT_EQ(play_wav(place(wav_file(c.data, spec))), 0) << c.name;
    EXPECT_EQ(dsp().time_constant(), c.tc) << c.name;
    const auto out = capture(2.0);
    EXPECT_TRUE(out.ended) << c.name;
    EXPECT_EQ(played_whole(out.samples, c.played), "") << c.name;
    EXPECT_NEAR(out.seconds, c.played.size() / dsp_rate(c.tc), 0.2) << c.name;
  }
}

// A WAV of the sum of sines (hz, amplitude) at `rate`, `seconds` long, in
// samples of `bits` (8 or 16) on each of `channels` channels alike.
std::string tones_wav(const std::vector<std::pair<double, double>>& tones, uint32_t rate, uint16_t bits,
                      uint16_t channels, double seconds) {
  std::string data;
  for (size_t i = 0; i < size_t(seconds * rate); ++i) {
    double x = 0;
    for (const auto& [hz, amplitude] : tones) x += amplitude * std::sin(2 * M_PI * hz * double(i) / rate);
    for (uint16_t c = 0; c < channels; ++c) {
      if (bits == 8) {
        data += char(std::lround(128 + 127 * x));
      } else {
        const long v = std::lround(32767 * x);
        data += std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
      }
    }
  }
  WavSpec spec;
  spec.rate = rate;
  spec.bits = bits;
  spec.channels = channels;
  return wav_file(data, spec);
}

// The DAC's levels over the middle of a playback (its first and last tenth
// of a second left out).
std::vector<float> middle(const DacStream& s) {
  const size_t cut = size_t(0.1 * s.rate);
  if (s.levels.size() < 3 * cut) return {};
  return std::vector<float>(s.levels.begin() + long(cut), s.levels.end() - long(cut));
}

double decibels(double ratio) { return 20 * std::log10(ratio); }

TEST_F(Wav, AFastFilePlaysAtHalfItsRateInTuneWithWhatFoldsDownFarBelowTheSound) {
  const struct {
    uint32_t rate;
    uint16_t bits, channels;
    uint8_t tc;  // nearest half the rate
    std::vector<double> above;  // tones above a third of the rate, which would fold into the band
  } cases[] = {
      {44100, 8, 1, 0xD3, {15500, 17500, 19500}},
      {48000, 8, 1, 0xD6, {16500, 18500, 20500}},
      {44100, 16, 2, 0xD3, {15500, 17500, 19500}},
      {48000, 16, 2, 0xD6, {16500, 18500, 20500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + "-bit, " + std::to_string(c.channels) +
                 " channels");
    std::vector<std::pair<double, double>> tones = {{1000, 0.24}};
    for (double hz : c.above) tones.push_back({hz, 0.24});
    ASSERT_EQ(request(59, 0, 0, file("FAST.WAV", tones_wav(tones, c.rate, c.bits, c.channels, 1.0))).ax, 0);
    EXPECT_EQ(dsp().time_constant(), c.tc);
    const DacStream stream = capture_levels(1.5);
    EXPECT_TRUE(stream.ended);
    EXPECT_NEAR(stream.seconds, 1.0, 0.02) << "for the file's length";
    const std::vector<float> played = middle(stream);
    // Every frequency of the file comes out scaled by the DSP's rate over
    // half the file's.
    const double speed = dsp_rate(c.tc) / (c.rate / 2.0);
    const double pitch = strongest_frequency(played, stream.rate, 900, 1100);
    EXPECT_NEAR(1200 * std::log2(pitch / 1000), 0, 15) << pitch << " Hz";
    const double sound = magnitude_at(played, stream.rate, 1000 * speed);
    EXPECT_NEAR(decibels(sound / 0.12), 0, 1) << "the tone keeps its level";
    for (double hz : c.above) {
      const double folded = magnitude_at(played, stream.rate, (c.rate / 2.0 - hz) * speed);
      EXPECT_LE(decibels(folded / sound), -40) << hz << " Hz folds down";
    }
  }
}

TEST_F(Wav, WideSamplesAreRoundedToEightBitsWithDitherNotCut) {
  // A tone at -40 dBFS spans little more than one 8-bit step either way:
  // cut, it comes out as a square-ish wave, its harmonics hardly below it
  // and its level off.
  const struct {
    uint32_t rate;
    uint16_t channels;
    uint8_t tc;
  } cases[] = {{22050, 1, 0xD3}, {44100, 2, 0xD3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    ASSERT_EQ(play_wav(place(tones_wav({{1000, 0.01}}, c.rate, 16, c.channels, 1.0))), 0);
    const DacStream stream = capture_levels(1.5);
    EXPECT_TRUE(stream.ended);
    const std::vector<float> played = middle(stream);
    const double speed = dsp_rate(c.tc) / (c.rate > 23000 ? c.rate / 2.0 : c.rate);
    const double sound = magnitude_at(played, stream.rate, 1000 * speed);
    EXPECT_NEAR(decibels(sound / 0.005), 0, 1) << "the tone at its level";
    double worst = 0;
    for (int k = 2; k <= 10; ++k) worst = std::max(worst, magnitude_at(played, stream.rate, 1000 * k * speed));
    EXPECT_GE(decibels(sound / worst), 25) << "the tone above its distortion";
  }
  // A level between two steps comes out as the nearer one more often, as
  // much more often as it is nearer: 12h + 77h/100h steps above silence.
  std::string level;
  for (int i = 0; i < 11025; ++i) level += std::string{char(0x77), char(0x12)};
  WavSpec spec;
  spec.bits = 16;
  ASSERT_EQ(play_wav(place(wav_file(level, spec))), 0);
  const DacStream stream = capture_levels(1.5);
  const std::vector<float> played = middle(stream);
  ASSERT_FALSE(played.empty());
  double sum = 0;
  double lowest = 1, highest = -1;
  for (float v : played) {
    sum += v;
    lowest = std::min(lowest, double(v)), highest = std::max(highest, double(v));
  }
  EXPECT_NEAR(lowest * 128, 0x12, 1e-3) << "the step below";
  EXPECT_NEAR(highest * 128, 0x13, 1e-3) << "the step above, and nothing else";
  EXPECT_NEAR(sum / double(played.size()) * 128, 0x12 + 0x77 / 256.0, 0.03);
}

TEST_F(Wav, AFileWhoseDataComesBeforeItsFormatPlays) {
  const std::string data = distinct_samples(3000, 7);
  const std::string format = wav_file(data).substr(12, 24);  // the "fmt " chunk
  const std::string riff("RIFF\x10\x08\0\0WAVE", 12);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"the data, then the format", riff + riff_chunk("data", data) + format},
      {"the data, a list, the format", riff + riff_chunk("data", data + '\x55') + riff_chunk("LIST", "INFO") + format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int by_name = 0; by_name < 2; ++by_name) {
      ASSERT_EQ(by_name ? request(59, 0, 0, file("FIRST.WAV", c.file)).ax : play_wav(place(c.file)), 0);
      EXPECT_EQ(dsp().time_constant(), 0xA6);
      const auto out = capture(2.0);
      EXPECT_TRUE(out.ended);
      EXPECT_EQ(played_whole(out.samples, data), "");
      EXPECT_EQ(played_before(out.samples, data), Bytes{0x80}) << "nothing of the chunks plays";
    }
  }
}

TEST_F(Wav, WhatIsNotPcmAtARateTheDspPlaysIsRefusedAndNothingStarts) {
  const std::string data(2000, '\x40');
  const std::string riff("RIFF\x10\x08\0\0WAVE", 12);
  auto spec_with = [](auto change) {
    WavSpec s;
    change(s);
    return s;
  };
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"MS ADPCM", wav_file(data, spec_with([](WavSpec& s) { s.tag = 2; }))},
      {"IEEE float", wav_file(data, spec_with([](WavSpec& s) { s.tag = 3, s.bits = 32; }))},
      {"rate 0", wav_file(data, spec_with([](WavSpec& s) { s.rate = 0; }))},
      {"rate 3000", wav_file(data, spec_with([](WavSpec& s) { s.rate = 3000; }))},
      {"rate 96000", wav_file(data, spec_with([](WavSpec& s) { s.rate = 96000; }))},
      {"no channels", wav_file(data, spec_with([](WavSpec& s) { s.channels = 0; }))},
      {"nine channels", wav_file(data, spec_with([](WavSpec& s) { s.channels = 9; }))},
      {"0 bits", wav_file(data, spec_with([](WavSpec& s) { s.bits = 0; }))},
      {"40 bits", wav_file(data, spec_with([](WavSpec& s) { s.bits = 40; }))},
      {"no data chunk", wav_file(data).substr(0, 36)},
      {"a format of 14 bytes", riff + riff_chunk("fmt ", wav_file(data).substr(20, 14)) + riff_chunk("data", data)},
      {"data and no format", riff + riff_chunk("data", data)},
      {"not RIFF", "RIFX" + wav_file(data).substr(4)},
      {"RIFF but not WAVE", wav_file(data).substr(0, 8) + "AVI " + wav_file(data).substr(12)},
      {"a chunk before the data past the file's end", wav_file(data).substr(0, 36) + "LIST\xFF\xFF\0\0" + data},
  };
  for (const auto& c : cases) {
    take_dsp_writes();
    EXPECT_EQ(play_wav(place(c.file), uint16_t(c.file.size())), 0xFFFF) << c.name;
    EXPECT_FALSE(playing()) << c.name;
    EXPECT_EQ(take_dsp_writes(), Bytes{}) << c.name << ": the DSP is not touched";
    EXPECT_EQ(request(59, 0, 0, file("REFUSED.WAV", c.file)).ax, 0xFFFF) << c.name << " (fn 59)";
    EXPECT_FALSE(playing()) << c.name;
  }
  FarAddr missing{0, 0};
  run([&] {
    missing = h.dos_block(1);
    DriverHarness::put_string(missing, "NOFILE.WAV");
  });
  EXPECT_EQ(request(59, 0, 0, missing).ax, 0xFFFF) << "a file that cannot be opened";
}

TEST_F(Wav, PlaybackEndsWithTheDataWhateverTheFileHoldsAfterIt) {
  const std::string data = distinct_samples(3001);
  const std::string after = distinct_samples(600, 9);
  WavSpec spec;
  // A chunk whose name begins with a byte that a VOC reader would take for a
  // sound block, then one that would be its data.
  spec.after = {riff_chunk("\x01\x10\0\0", std::string("\xA6\0", 2) + after), riff_chunk("LIST", after)};
  const std::string wav = wav_file(data, spec);
  for (int by_name = 0; by_name < 2; ++by_name) {
    ASSERT_EQ(by_name ? request(59, 0, 0, file("AFTER.WAV", wav)).ax : play_wav(place(wav)), 0);
    const auto out = capture(2.0);
    EXPECT_TRUE(out.ended) << by_name;
    EXPECT_EQ(played_whole(out.samples, data), "") << by_name;
    EXPECT_LT(find_run(out.samples, after.substr(0, 8)), 0) << by_name << ": nothing after the data";
  }
}

TEST_F(Wav, DataThatClaimsMoreThanTheImageHoldsPlaysToTheImagesEnd) {
  const std::string data = distinct_samples(4000);
  WavSpec spec;
  spec.data_length = 0x7FFFFFFF;
  const std::string wav = wav_file(data, spec);
  for (uint16_t bx : {uint16_t(wav.size()), uint16_t(0)}) {
    ASSERT_EQ(play_wav(place(wav, 0x80), bx), 0);
    const auto out = capture(2.0);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(played_whole(out.samples, data), "");
    EXPECT_EQ(std::count(out.samples.begin(), out.samples.end(), kPoison), 0);
    EXPECT_LE(h.data().file.memory_position, wav.size() + (bx ? 0 : 15)) << "BX " << bx;
  }
}

}  // namespace
