// Real songs of the corpus rendered at the default settings and full mixer
// levels: the line output never clips, carries no standing offset, and ends
// in silence instead of on a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/corpus.h"
#include "support/korvun_run.h"

namespace {

namespace fs = std::filesystem;

// Every MIDI and CMF file of the corpus, by its path under the corpus.
std::vector<std::string> corpus_songs() {
  std::vector<std::string> songs;
  std::error_code ec;
  for (const char* folder : {"mid", "cmf"}) {
    for (const auto& e : fs::directory_iterator(test_support::corpus_dir() / folder, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (ext == ".mid" || ext == ".cmf") songs.push_back(std::string(folder) + "/" + e.path().filename().string());
    }
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

class CorpusLineOutput : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-line-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(CorpusLineOutput, NoClippedSampleNoStandingOffsetAndASilentEnd) {
  if (auto why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  const fs::path song = test_support::corpus_dir() / GetParam();
  const test_support::Rendered r = test_support::render_with_korvun({song.string()}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
  ASSERT_GT(r.rate, 0);
  int peak = 0;
  for (int16_t s : r.frames) peak = std::max(peak, std::abs(int(s)));
  EXPECT_LT(peak, 32767) << "a sample at full scale";
  if (r.frames.size() < 2) return;
  // The mean of every 5 s stretch (or of the whole, if shorter), per side,
  // within 1% of full scale.
  const size_t frames = r.frames.size() / 2, window = std::min(frames, size_t(5 * r.rate));
  for (int side = 0; side < 2; ++side) {
    std::vector<int64_t> sum(frames + 1, 0);
    for (size_t i = 0; i < frames; ++i) sum[i + 1] = sum[i] + r.frames[2 * i + size_t(side)];
    double worst = 0;
    for (size_t from = 0; from + window <= frames; from += size_t(r.rate) / 10)
      worst = std::max(worst, std::fabs(double(sum[from + window] - sum[from]) / double(window)));
    EXPECT_LT(worst, 0.01 * 32767) << "side " << side;
    EXPECT_LT(std::abs(int(r.frames[2 * (frames - 1) + size_t(side)])), 328) << "the last sample, side " << side;
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, CorpusLineOutput, ::testing::ValuesIn(corpus_songs()), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});
// Without the corpus there is nothing to instantiate; the corpus tests that
// always run say it is missing.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusLineOutput);

}  // namespace
