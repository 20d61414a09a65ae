// The cards' analog stage as a user hears it from the built korvun: a 1 kHz
// tone in an 8 kHz VOC through the DSP, its first image (7 kHz) against the
// tone on each card with the filters and with --filter off (the DAC's hold
// alone takes it 17 dB down, a seventh); and the same tone on the PC speaker
// with `pc`, where the carrier of the sample interrupts (about 19 kHz) has
// to sink under the cone's low-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/digital_fixture.h"
#include "tests/support/korvun_run.h"
#include "tests/support/sound_analysis.h"

namespace {

namespace fs = std::filesystem;

class AnalogStage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-analog-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    // Two seconds of a 1 kHz sine at three quarters of full scale, at time
    // constant 83h: 8,000 samples a second.
    std::string data;
    for (int i = 0; i < 16000; ++i) data += char(std::lround(128 + 96 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    std::ofstream(dir_ / "TONE.VOC", std::ios::binary)
        << test_support::voc_header() + test_support::voc_sound(0x83, data) + test_support::voc_terminator();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The left side of a second of the tone, from a quarter second after it
  // begins.
  std::vector<float> heard(const std::vector<std::string>& args) {
    const test_support::Rendered r = test_support::render_with_korvun(args, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    rate_ = r.rate;
    const std::vector<float> left = test_support::channel_of(r.frames, 0);
    size_t onset = 0;
    while (onset < left.size() && std::fabs(left[onset]) < 0.05f) ++onset;
    const size_t from = onset + size_t(rate_ / 4);
    if (from + size_t(rate_) > left.size()) {
      ADD_FAILURE() << "the tone is not there for a second";
      return {};
    }
    return std::vector<float>(left.begin() + long(from), left.begin() + long(from + size_t(rate_)));
  }
  double db_of(const std::vector<float>& s, double hz, double against_hz) {
    return 20 * std::log10(test_support::magnitude_at(s, rate_, hz) / test_support::magnitude_at(s, rate_, against_hz));
  }

  fs::path dir_;
  int rate_ = 0;
};

TEST_F(AnalogStage, TheDacsLowPassTakesTheFirstImageOfAnEightKilohertzSoundDown) {
  // The hold's seventh, then the card's second-order low-pass at 7 kHz
  // against 1 kHz: 3.2 kHz on the Pro, 4.8 kHz on the Sound Blaster 2.0.
  const double hold_db = -20 * std::log10(7.0);
  auto low_pass_db = [](double corner) {
    auto db = [&](double hz) { return -10 * std::log10(1 + std::pow(hz / corner, 4)); };
    return db(7000) - db(1000);
  };
  const struct {
    const char* sound;
    const char* filter;
    double image_db;
  } cases[] = {
      {"pro", "on", hold_db + low_pass_db(3200)},
      {"sb", "on", hold_db + low_pass_db(4800)},
      {"pro", "off", hold_db},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sound) + " --filter " + c.filter);
    const std::vector<float> tone = heard({"--sound", c.sound, "--filter", c.filter, "--duration", "3", "TONE.VOC"});
    if (tone.empty()) continue;
    const double image = db_of(tone, 7000, 1000);
    EXPECT_NEAR(image, c.image_db, 0.5);
    if (c.sound == std::string("pro") && c.filter == std::string("on")) EXPECT_LT(image, -29.0);
  }
}

TEST_F(AnalogStage, TheSpeakersConeTakesThePulseWidthCarrierUnderTheSound) {
  double below[2] = {};
  for (bool filter : {true, false}) {
    SCOPED_TRACE(filter ? "filtered" : "--filter off");
    const std::vector<float> tone = heard({"--filter", filter ? "on" : "off", "--duration", "3", "TONE.VOC", "pc"});
    if (tone.empty()) return;
    const double sound = test_support::strongest_frequency(tone, rate_, 950, 1050);
    const double carrier = test_support::strongest_frequency(tone, rate_, 18800, 19100);
    below[filter] = -db_of(tone, carrier, sound);
  }
  EXPECT_GE(below[true], 30.0) << "the carrier under the tone";
  EXPECT_LT(below[false], 15.0) << "without the cone's filter the carrier stands near the tone";
  // The cone's second-order low-pass at 4.5 kHz, between 1 kHz and 19 kHz.
  auto low_pass_db = [](double hz) { return 10 * std::log10(1 + std::pow(hz / 4500, 4)); };
  EXPECT_NEAR(below[true] - below[false], low_pass_db(19000) - low_pass_db(1000), 0.5);
}

}  // namespace
