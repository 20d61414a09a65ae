// Damaged VOC and WAV images: every truncation, lengths past the file,
// blocks shorter than their own fields, extreme time constants; and a
// playback whose state a client overwrote. Playback always ends, plays what
// is whole and never reads past the image (the memory after it holds a value
// that must never be played, and the read position never passes the
// image's length).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/digital_fixture.h"

namespace {

using namespace test_support;

class BadDigitalInput : public DigitalTest {
 protected:
  // Plays `image` given its length in BX; true when playback ended in time,
  // nothing past the image was played or read, and `expect` (if any) was
  // played whole.
  ::testing::AssertionResult plays_within(const std::string& image, bool wav, const std::string& expect = "",
                                          double seconds = 2.0) {
    const FarAddr at = place(image);
    const uint16_t length = uint16_t(image.size());
    wav ? play_wav(at, length) : play_voc(at, length);
    const auto out = capture(seconds);
    if (!out.ended) return ::testing::AssertionFailure() << "still playing after " << seconds << " s";
    if (std::count(out.samples.begin(), out.samples.end(), kPoison))
      return ::testing::AssertionFailure() << "played memory past the image";
    if (h.data().file.memory_position > length)
      return ::testing::AssertionFailure() << "read to byte " << h.data().file.memory_position << " of " << length;
    if (!expect.empty()) {
      const std::string why = played_whole(out.samples, expect);
      if (!why.empty()) return ::testing::AssertionFailure() << why;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(BadDigitalInput, EveryTruncationOfAVocPlaysItsWholeSamplesAndEnds) {
  const std::string a = distinct_samples(300, 1), b = distinct_samples(200, 2);
  std::string pcm16;
  for (char c : distinct_samples(100, 3)) {
    const char high = char(uint8_t(c) ^ 0x80);  // played as c
    pcm16 += std::string{'\0', high, '\0', high};
  }
  const std::string voc = voc_header() + voc_sound(0xD3, a) + voc_silence(300, 0xD3) + voc_block(2, b) +
                          voc_new_format(11025, 16, 2, 4, pcm16) + voc_sound(0xD3, '\x70' + std::string(49, '\0'), 1) +
                          voc_terminator();
  const size_t head = 26 + 4 + 2;  // the file's header, the block's, its fields
  for (size_t cut = 1; cut <= voc.size(); ++cut) {
    const size_t whole = cut > head ? std::min(cut - head, a.size()) : 0;
    EXPECT_TRUE(plays_within(voc.substr(0, cut), false, whole >= 16 ? a.substr(0, whole) : ""))
        << "the first " << cut << " bytes";
  }
}

TEST_F(BadDigitalInput, EveryTruncationOfAWavIsRefusedOrPlaysItsWholeSamplesAndEnds) {
  const std::string data = distinct_samples(300);
  WavSpec spec;
  spec.before = {riff_chunk("fact", std::string(4, '\0'))};
  const std::string wav = wav_file(data, spec);
  const size_t head = wav.size() - data.size();
  WavSpec stereo16;
  stereo16.channels = 2, stereo16.bits = 16;
  std::string pcm16;
  for (char c : data) pcm16 += std::string{'\0', char(uint8_t(c) ^ 0x80), '\0', char(uint8_t(c) ^ 0x80)};
  const std::string wide = wav_file(pcm16, stereo16);
  for (size_t cut = 1; cut <= wav.size(); ++cut) {
    const size_t whole = cut > head ? cut - head : 0;
    EXPECT_TRUE(plays_within(wav.substr(0, cut), true, whole >= 16 ? data.substr(0, whole) : ""))
        << "8-bit, the first " << cut << " bytes";
  }
  for (size_t cut = 1; cut <= wide.size(); cut += 3) {
    const size_t whole = cut > 44 ? (cut - 44) / 4 : 0;
    EXPECT_TRUE(plays_within(wide.substr(0, cut), true, whole >= 16 ? data.substr(0, whole) : ""))
        << "16-bit stereo, the first " << cut << " bytes";
  }
}

TEST_F(BadDigitalInput, BlocksShorterThanTheirFieldsOrLongerThanTheFileEndOrAreSteppedOver) {
  const std::string good = distinct_samples(1500);
  const std::string after = voc_sound(0xD3, good) + voc_terminator();
  auto raw_block = [](uint8_t type, uint32_t length, const std::string& body) {
    return std::string{char(type), char(length), char(length >> 8), char(length >> 16)} + body;
  };
  const struct {
    const char* name;
    std::string blocks;
    std::string plays;  // played whole, if not empty
  } cases[] = {
      {"a sound block of 0 bytes", voc_block(1, "") + after, good},
      {"a sound block of 1 byte", voc_block(1, "\xD3") + after, good},
      {"a sound block of pack 4", voc_block(1, std::string("\xD3\x04", 2) + "abcd") + after, good},
      {"a silence of 2 bytes", voc_block(3, std::string("\x10\0", 2)) + after, good},
      {"a new-format block of 5 bytes", voc_block(9, "abcde") + after, good},
      {"an extended block of 5000 bytes", voc_block(8, std::string(5000, '\x01')) + after, good},
      {"an extended block of 3 bytes", voc_block(8, "\x01\x02\x03") + after, good},
      {"a sound block longer than the file", raw_block(1, 0xFFFFFF, std::string("\xD3\0", 2) + good), good},
      {"a silence longer than the file", raw_block(3, 0xFFFFFF, std::string("\x00\x10\x83", 3)), ""},
      {"a text longer than the file", raw_block(5, 0x100000, "words") + after, ""},
      {"a header cut short", after.substr(0, after.size() - 1) + std::string("\x01\x05", 2), good},
      {"time constant 0", voc_sound(0x00, std::string(600, '\x70')) + after, good},
      {"time constant FFh", voc_sound(0xFF, std::string(6000, '\x70')) + after, good},
      {"a silence at time constant FFh", voc_silence(0xFFFF, 0xFF) + after, good},
  };
  for (const auto& c : cases) EXPECT_TRUE(plays_within(voc_header() + c.blocks, false, c.plays, 4.0)) << c.name;
}

TEST_F(BadDigitalInput, AWavAtAnAbsurdLengthOrWithOddTrailingBytesPlaysItsWholeSamples) {
  const std::string data = distinct_samples(1000);
  WavSpec claims_more;
  claims_more.data_length = 0xFFFFFFFF;
  WavSpec wide;
  wide.bits = 16;
  std::string pcm16;
  for (char c : data) pcm16 += std::string{'\0', char(uint8_t(c) ^ 0x80)};
  EXPECT_TRUE(plays_within(wav_file(data, claims_more), true, data));
  EXPECT_TRUE(plays_within(wav_file(pcm16 + '\x7F', wide), true, data)) << "an odd byte at the end";
  EXPECT_TRUE(plays_within(wav_file(pcm16, wide).substr(0, 44 + 2 * 500 + 1), true, data.substr(0, 500)));
}

// A client may write anything over the driver's data while it plays: here
// the converted samples' format (bytes, channels and frames a sample). The
// engine reads on by what it finds (the bytes of the image, whatever they
// come to), within its scratch area and never past the image, divides by no
// 0 and is never stuck, and the playback ends.
TEST_F(BadDigitalInput, APlaybackWhoseFormatAClientOverwroteReadsOnAndEnds) {
  WavSpec wide;
  wide.channels = 2, wide.bits = 16;
  const std::string wav = wav_file(std::string(60000, '\x40'), wide);  // longer than the ring holds converted
  const SampleFormat garbage[] = {{0, 0, 0}, {0xFF, 0xFF, 0xFF}, {5, 9, 3}, {1, 1, 1}};
  for (const SampleFormat& f : garbage) {
    SCOPED_TRACE(std::to_string(f.sample_bytes) + " bytes, " + std::to_string(f.channels) + " channels, " +
                 std::to_string(f.frames_per_sample) + " frames");
    ASSERT_EQ(play_wav(place(wav), uint16_t(wav.size())), 0);
    wait(0.05);
    engine().format = f;
    EXPECT_TRUE(capture(8.0).ended);
    EXPECT_LE(h.data().file.memory_position, wav.size());
  }
}

}  // namespace
