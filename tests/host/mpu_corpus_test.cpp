// The corpus's MIDI files played by the driver through the MPU-401, as a
// library client (and `korvun --requests`) plays them: the General MIDI
// synthesiser switched on by its first byte and the silent streams left
// unresampled sound, sample by sample, within -110 dBFS of a synthesiser
// loaded from the start and every stream resampled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "host/api/machine_access.h"
#include "korvun/korvun.h"
#include "tests/support/corpus.h"
#include "tests/support/gm_sound.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus_midis() {
  std::vector<std::string> songs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(test_support::corpus_dir() / "mid", ec)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".mid") songs.push_back(e.path().filename().string());
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

// 12 s of the song through the MPU-401 as float frames; `skip_idle` false
// works everything out from the start.
std::vector<float> through_the_mpu(const std::string& song, bool skip_idle) {
  korvun::Machine m;
  pc::Pc& pc = korvun::MachineAccess::pc(m);
  if (!skip_idle) {
    pc.audio().set_skip_silent(false);
    pc.gm_synth().switch_on();
  }
  m.mount((test_support::corpus_dir() / "mid").string());
  m.sound_to_buffer(48000);
  m.install_driver();
  EXPECT_EQ(m.mpu_reset(), 0);
  m.drv_set_mode(0x10);  // music to MIDI out only
  const korvun::Far image = m.load_file(m.dos_name('C', song));
  if (!image.null()) m.seq_play_midi(image);
  m.run_until(12.0);
  std::vector<float> sound;
  m.take_sound(sound);
  m.finish_sound();
  m.take_sound(sound);
  return sound;
}

class MpuCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(MpuCorpus, TheSynthesiserSwitchedOnWhenFirstUsedSoundsWithin110DbOfOneLoadedFromTheStart) {
  if (auto why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = test_support::soundfont_missing(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<float> skipping = through_the_mpu(GetParam(), true);
  const std::vector<float> working = through_the_mpu(GetParam(), false);
  ASSERT_EQ(skipping.size(), working.size());
  const float most = std::pow(10.0f, -110.0f / 20);
  size_t worst = 0;
  for (size_t i = 0; i < skipping.size(); ++i)
    if (std::fabs(skipping[i] - working[i]) > std::fabs(skipping[worst] - working[worst])) worst = i;
  EXPECT_LT(std::fabs(skipping[worst] - working[worst]), most) << "at value " << worst;
}

INSTANTIATE_TEST_SUITE_P(Songs, MpuCorpus, ::testing::ValuesIn(corpus_midis()), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});
// Without the corpus there is nothing to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MpuCorpus);

}  // namespace
