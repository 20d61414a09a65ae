// WAV playback through functions 58 and 59 on the emulated Sound Blaster:
// the rate's time constant, the chunks walked to the format and the data
// (only the data is ever played), PCM of other widths and channel counts
// converted to 8-bit mono, the files refused, the end of playback with the
// data, and the header kept in canonical form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/digital_fixture.h"
#include "tests/support/far_memory.h"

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
  } cases[] = {{11025, 0xA6}, {22050, 0xD3}, {8000, 0x83}, {3892, 0x00}, {65535, 0xF1}};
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
  std::string mono16, stereo16, mono24, stereo8;
  std::string halved;  // the stereo 16-bit voice at 44100 Hz, frames averaged in pairs
  for (size_t i = 0; i < voice.size(); ++i) {
    const char high = char(uint8_t(voice[i]) ^ 0x80);
    mono16 += std::string{char(0x77), high};
    mono24 += std::string{char(0x12), char(0x34), high};
    stereo16 += std::string{char(0x01), high, char(0x02), high};
    stereo8 += std::string{voice[i], voice[i]};
    if (i % 2 == 1) {
      const int a = int8_t(uint8_t(voice[i - 1]) ^ 0x80), b = int8_t(uint8_t(voice[i]) ^ 0x80);
      halved += char((2 * a + 2 * b) / 4 + 0x80);
    }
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
      {"16-bit stereo at 44100 Hz", stereo16, 2, 16, 44100, halved, 0xD3},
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

TEST_F(Wav, WhatIsNotPcmAtARateTheDspPlaysIsRefusedAndNothingStarts) {
  const std::string data(2000, '\x40');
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
      {"the data before the format", "RIFF\x10\x08\0\0WAVE" + riff_chunk("data", data) + wav_file(data).substr(12, 24)},
      {"a format of 14 bytes", "RIFF\x10\x08\0\0WAVE" + riff_chunk("fmt ", wav_file(data).substr(20, 14)) +
                                   riff_chunk("data", data)},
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
