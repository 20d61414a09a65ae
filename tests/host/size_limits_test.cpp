// The line korvun says before playing a song the DOS player cannot play
// whole: a MIDI file with more tracks than the sequencer's table holds. Songs
// longer than 64 KiB, and tracks that long, play whole and are not mentioned.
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

// A file of `tracks` short tracks.
std::string many_tracks(int tracks) {
  return smf(1, 96, std::vector<std::string>(size_t(tracks), notes_track(1)));
}

TEST_F(SizeLimits, OneLineForAMidiFileWithMoreTracksThanTheTableHolds) {
  const std::string small = write("SMALL.MID", smf(1, 96, {notes_track(10)}));
  const std::string long_track = write("LONGTRK.MID", smf(1, 96, {notes_track(10), notes_track(9000)}));
  const std::string big_cmf = write("BIG.CMF", std::string(70000, '\0'));
  const std::string voc = write("LONG.VOC", std::string(70000, '\0'));
  const std::string full = write("FULL.MID", many_tracks(64));
  const std::string format2 = write("FORMAT2.MID", smf(2, 96, std::vector<std::string>(70, notes_track(1))));
  EXPECT_TRUE(size_warnings({small, long_track, big_cmf, voc, full, format2}).empty())
      << "songs over 64 KiB play whole, a VOC streams, 64 tracks fit, a format-2 file does not play";
  const auto lines = size_warnings({write("WIDE.MID", many_tracks(70)), small});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WIDE.MID has 70 tracks; the player plays its first 64 and leaves out the other 6");
}

TEST_F(SizeLimits, KorvunSaysSoBeforePlaying) {
  write("WIDE.MID", many_tracks(65));
  const auto r = render_with_korvun({"--duration", "0.2", "WIDE.MID"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("korvun: WIDE.MID has 65 tracks; the player plays its first 64 and leaves out the other 1\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
