// The real VOC and WAV files of the shared corpus through the driver: each
// is played whole (from an image when one holds it, else from the file) and
// the DSP plays exactly the samples the file holds, or decoded, or converted
// as near as dither and the low-pass leave them, in the time they last; or
// it is refused. The 4-bit ADPCM file decodes to the reference given with
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/digital_fixture.h"
#include "tests/support/tone_file.h"

namespace {

using namespace test_support;

class CorpusSound : public DigitalTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorpusSound, PlaysWholeAsTheFileSaysOrIsRefused) {
  if (auto why = corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  const bool wav = GetParam().rfind("wav/", 0) == 0;
  const std::string bytes = host_file_bytes(corpus_dir() / GetParam());
  ASSERT_FALSE(bytes.empty());
  const ExpectedSound expected = expected_sound(bytes, wav);
  uint16_t ax = 0;
  if (bytes.size() <= (wav ? 0xFFFFu : 0xFF00u))
    ax = request(wav ? 58 : 6, 0, uint16_t(bytes.size()), place(bytes)).ax;
  else
    ax = request(wav ? 59 : 5, 0, 0, file(wav ? "SOUND.WAV" : "SOUND.VOC", bytes)).ax;
  if (expected.refused) {
    EXPECT_EQ(ax, 0xFFFF);
    EXPECT_FALSE(playing());
    return;
  }
  ASSERT_EQ(ax, 0);
  ASSERT_FALSE(expected.samples.empty());
  const DacStream stream = capture_levels(expected.seconds + 2);
  EXPECT_TRUE(stream.ended);
  EXPECT_GT(stream.seconds, expected.seconds);
  EXPECT_LT(stream.seconds, expected.seconds + 0.005) << "ends with the sound";
  const std::vector<HeldSample> held = held_samples(stream);
  if (expected.exact) {
    std::vector<uint8_t> values;
    for (const HeldSample& h : held) values.push_back(h.value);
    EXPECT_EQ(played_whole(values, expected.samples), "");
  }
  if (expected.approximate) {
    ASSERT_EQ(expected.levels.size(), expected.samples.size());
    // Converted samples: the DAC's level in the middle of each period
    // follows them from the start, behind the low-pass's few samples.
    const double period = expected.seconds / double(expected.samples.size());
    double best = 0;
    for (int quarter = -8; quarter <= 32; ++quarter) {
      std::vector<double> want, got;
      for (size_t j = 0; j < expected.samples.size(); ++j) {
        const double t = (double(j) + 0.5 + quarter / 4.0) * period;
        const size_t k = size_t(std::max(0.0, t * stream.rate));
        if (k >= stream.levels.size()) break;
        want.push_back(expected.levels[j]);
        got.push_back(stream.levels[k]);
      }
      best = std::max(best, correlation(want, got));
    }
    // Rounding to 8 bits costs a quiet file most: the 16-bit file at 48 kHz
    // lies at -40 dBFS, a step and a third, where the rounding's noise
    // alone leaves about 0.94.
    EXPECT_GE(best, 0.9);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusSound, ::testing::ValuesIn(corpus_sound_files()),
                         [](const auto& info) { return test_name_of(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusSound);

class CorpusAdpcm : public DigitalTest {};

TEST_F(CorpusAdpcm, TheFourBitFileDecodesToItsReference) {
  if (auto why = corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  const std::string voc = host_file_bytes(corpus_dir() / "voc/voctool_jetpack_adpcm4.voc");
  const std::string reference = host_file_bytes(corpus_dir() / "voc/ref/voctool_jetpack_adpcm4_decoded_u8.raw");
  ASSERT_GT(voc.size(), 32u);
  // The reference's decoder takes each code's sign the other way round from
  // the DSP; with that one difference, this decode is the reference's.
  const std::string data = voc.substr(32, 8771 - 2);
  ASSERT_EQ(differs(decode_adpcm4(data, true), reference), "");
  ASSERT_EQ(play_voc(place(voc), uint16_t(voc.size())), 0);
  const DspOutput out = capture(4.0);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(played_whole(out.samples, decode_adpcm4(data)), "");
}

}  // namespace
