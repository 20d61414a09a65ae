// The volume keys as heard: on a Sound Blaster Pro, "-" takes the mixer's
// master level down to nothing (the mixer's whole range) and "+" brings it
// back step by step; a card without a mixer plays at full level whatever is
// pressed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/korvun_run.h"
#include "support/sequence_images.h"
#include "support/sound_analysis.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// A note struck every quarter (half a second at the default tempo) for 40 s,
// so that every whole second of the song sounds the same (within a few per
// cent: the tick is a whole number of timer clocks).
std::string steady_song() {
  std::string events;
  for (int i = 0; i < 80; ++i) events += vlq(i == 0 ? 0 : 48) + bytes({0x90, 60, 100}) + vlq(48) + bytes({0x80, 60, 0});
  return smf(0, 96, {mtrk(events + end_of_track())});
}

class VolumeKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-volume-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "STEADY.MID", std::ios::binary) << steady_song();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The song rendered with `keys` pressed; the level (RMS of the left side)
  // of each whole second [s, s + 1).
  std::vector<double> levels(const std::string& card, const std::string& keys, int seconds) {
    const auto r = render_with_korvun({"--sound", card, "--keys", keys, "--duration", std::to_string(seconds),
                                       "STEADY.MID"},
                                      dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<float> left = channel_of(r.frames, 0);
    std::vector<double> out;
    for (int s = 0; s + 1 <= seconds; ++s) {
      const size_t a = size_t(s) * size_t(r.rate), b = a + size_t(r.rate);
      if (b > left.size()) break;
      out.push_back(rms(std::vector<float>(left.begin() + long(a), left.begin() + long(b))));
    }
    return out;
  }
  fs::path dir_;
};

// Fifteen "-" within a second at 2.0 s, then a "+" at the start of every
// second from 4 s on: second 3 is at master 0, second 4 + k at master k + 1.
std::string down_then_up() {
  std::ostringstream keys;
  for (int i = 0; i < 15; ++i) keys << 2.0 + 0.05 * i << ":- ";
  for (int k = 0; k < 15; ++k) keys << 4 + k << ":+ ";
  return keys.str();
}

TEST_F(VolumeKeys, OnAProMixerMinusTakesTheMasterDownByItsWholeRangeAndPlusBringsItBack) {
  const std::vector<double> level = levels("pro", down_then_up(), 20);
  ASSERT_EQ(level.size(), 20u);
  const double full = level[1];
  ASSERT_GT(full, 0.005);
  EXPECT_LT(20 * std::log10(level[3] / full), -40.0) << "master 0 is the mixer's whole range down";
  // Master 1 .. 15 in seconds 4 .. 18: never quieter than the step before,
  // a step up at every other one (the mixer keeps three bits a channel).
  int rises = 0;
  for (int s = 5; s <= 18; ++s) {
    EXPECT_GE(level[s], level[s - 1] * 0.95) << "second " << s;
    if (level[s] > level[s - 1] * 1.2) ++rises;
  }
  EXPECT_GE(rises, 6);
  EXPECT_NEAR(level[18] / full, 1.0, 0.05) << "master 15 is full level again";
  EXPECT_NEAR(level[19] / full, 1.0, 0.05);
}

TEST_F(VolumeKeys, WithoutAMixerTheKeysChangeNothingHeard) {
  const std::vector<double> level = levels("sb", down_then_up(), 8);
  ASSERT_EQ(level.size(), 8u);
  const std::vector<double> pro = levels("pro", "", 2);
  ASSERT_EQ(pro.size(), 2u);
  EXPECT_NEAR(level[1] / pro[1], 1.0, 0.05) << "the plain card plays at full level";
  for (int s = 2; s < 8; ++s) EXPECT_NEAR(level[s] / level[1], 1.0, 0.05) << "second " << s;
}

}  // namespace
