// The line korvun says before playing a song the DOS player cannot play
// whole: a MID or CMF file over one image, a MIDI track over 64 KiB.
#include "host/cli/size_limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/korvun_run.h"
#include "support/sequence_images.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;
using host::size_warnings;

class SizeLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-limits-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

// A track of `notes` short notes (8 bytes each).
std::string notes_track(int notes) {
  std::string events;
  for (int i = 0; i < notes; ++i) events += vlq(1) + bytes({0x90, 60, 100}) + vlq(1) + bytes({0x80, 60, 0});
  return mtrk(events + end_of_track());
}

TEST_F(SizeLimits, OneLineForEachLimitPassed) {
  const std::string small = write("SMALL.MID", smf(1, 96, {notes_track(10)}));
  const std::string long_track = write("LONGTRK.MID", smf(1, 96, {notes_track(10), notes_track(9000)}));
  const std::string big_cmf = write("BIG.CMF", std::string(70000, '\0'));
  const std::string voc = write("LONG.VOC", std::string(70000, '\0'));
  EXPECT_TRUE(size_warnings({small, voc}).empty()) << "a small song, and a VOC that streams";
  const auto lines = size_warnings({long_track, big_cmf});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("LONGTRK.MID is 72"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("track 2 of LONGTRK.MID is 72"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("plays its first " + std::to_string((9000 * 8 + 4) & 0xFFFF) + " bytes"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("BIG.CMF is 70000 bytes"), std::string::npos) << lines[2];
}

TEST_F(SizeLimits, KorvunSaysSoBeforePlaying) {
  write("LONGTRK.MID", smf(0, 96, {notes_track(9000)}));
  const auto r = render_with_korvun({"--duration", "0.2", "LONGTRK.MID"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("korvun: track 1 of LONGTRK.MID is 72004 bytes long"), std::string::npos) << r.err;
}

}  // namespace
