// The sound device's sink at its close, on SDL's disk driver: the device
// writes what it plays to a file and waits SDL_DISKAUDIODELAY milliseconds
// between its buffers, so a long wait stands for a device that plays slower
// than the sound or has stopped taking it. A device that keeps up plays the
// queue out to its last frame; one that does not is given up on in bounded
// time, so that korvun still exits. The default device of a live run is
// opened at its first use, which the disk driver's file shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/deferred_device_sink.h"
#include "host/audio/sink.h"

namespace host {
namespace {

constexpr unsigned kRate = 48000;

class DeviceSinkClose : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvun-device-sink-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", played_path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string played_path() const { return (dir_ / "played.raw").string(); }

  // A device that waits `delay_ms` between buffers of 1024 frames (21 ms of
  // sound at the rate); no delay is the device's own pace.
  std::unique_ptr<AudioSink> open(const char* delay_ms = nullptr) {
    if (delay_ms) setenv("SDL_DISKAUDIODELAY", delay_ms, 1);
    std::string error;
    auto sink = open_device_sink(kRate, error);
    EXPECT_TRUE(sink) << error;
    return sink;
  }

  // `seconds` of stereo frames, none of them silent, handed to the sink in
  // pieces as the session hands them.
  static std::vector<int16_t> queue(AudioSink& sink, double seconds) {
    const size_t frames = size_t(seconds * kRate);
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
      pcm[2 * i] = int16_t(1 + i % 20000);
      pcm[2 * i + 1] = int16_t(-1 - int(i % 30000));
    }
    for (size_t at = 0; at < frames; at += 4800)
      EXPECT_TRUE(sink.write(&pcm[2 * at], std::min<size_t>(4800, frames - at))) << sink.error();
    return pcm;
  }

  // Queues `seconds` on a device that waits `delay_ms` between its buffers
  // and closes it: close() returns, in success, well before the device could
  // play the queue out, and drops what the device did not take.
  void expect_given_up(const char* delay_ms, double seconds) {
    auto sink = open(delay_ms);
    ASSERT_TRUE(sink);
    queue(*sink, seconds);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sink->close()) << sink->error();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0);
    EXPECT_EQ(sink->queued_frames(), 0u) << "what the device never took is dropped";
  }

  // The samples the device played, once it is closed.
  std::vector<int16_t> played() const {
    std::ifstream in(played_path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(samples.size() * 2), reinterpret_cast<char*>(samples.data()));
    return samples;
  }

  std::filesystem::path dir_;
};

TEST_F(DeviceSinkClose, ADeviceThatKeepsUpPlaysEverythingQueued) {
  auto sink = open();
  ASSERT_TRUE(sink);
  const std::vector<int16_t> pcm = queue(*sink, 0.4);
  EXPECT_TRUE(sink->close()) << sink->error();
  EXPECT_EQ(sink->queued_frames(), 0u);
  sink.reset();  // the device is closed and its file complete

  const std::vector<int16_t> samples = played();
  // Silence while the device waited for the first frames, then every frame
  // queued, in order and whole.
  EXPECT_NE(std::search(samples.begin(), samples.end(), pcm.begin(), pcm.end()), samples.end())
      << "the device played " << samples.size() / 2 << " frames, not the " << pcm.size() / 2 << " queued";
}

// A device that has stopped taking sound: a buffer every 1.5 s would play
// the queued 3 s out in over three minutes.
TEST_F(DeviceSinkClose, ADeviceThatStopsTakingIsGivenUpOn) { expect_given_up("1500", 3.0); }

// A device that takes sound steadily but at a sixth of its pace: it never
// stalls, yet the queued 1.5 s would take it eight seconds.
TEST_F(DeviceSinkClose, ADeviceFarSlowerThanTheSoundIsGivenUpOn) { expect_given_up("120", 1.5); }

// The default device opened at its first use: SDL's disk driver makes its
// file when the device is opened, so the file says whether it was.
class DeferredDevice : public DeviceSinkClose {
 protected:
  std::unique_ptr<AudioSink> open_deferred() {
    return open_deferred_device_sink(kRate, [this](const std::string& why) { reasons_.push_back(why); });
  }
  bool device_opened() const { return std::filesystem::exists(played_path()); }
  static void write_silence(AudioSink& sink, size_t frames) {
    const std::vector<int16_t> zeros(2 * frames);
    EXPECT_TRUE(sink.write(zeros.data(), frames)) << sink.error();
  }

  std::vector<std::string> reasons_;  // each time the sink said there is no device
};

// Silence handed on, with no question of the pace (a run that ends before
// its first turn), opens no device and plays nothing.
TEST_F(DeferredDevice, SilenceAloneUntilTheEndOpensNoDevice) {
  auto sink = open_deferred();
  write_silence(*sink, 62);
  write_silence(*sink, 2400);
  EXPECT_TRUE(sink->close()) << sink->error();
  EXPECT_EQ(sink->failure(), 0);
  sink.reset();
  EXPECT_FALSE(device_opened());
  EXPECT_TRUE(reasons_.empty());
}

// The first frame that is not silence opens the device; the silence held
// before it is played first, to its last frame, and then every frame after.
TEST_F(DeferredDevice, TheFirstSoundOpensTheDeviceBehindTheSilenceBeforeIt) {
  auto sink = open_deferred();
  write_silence(*sink, 4800);
  EXPECT_FALSE(device_opened());
  std::vector<int16_t> pcm(2 * 2400);
  pcm[2 * 1200] = 1;  // one sample in the piece that is not silence
  ASSERT_TRUE(sink->write(pcm.data(), 2400)) << sink->error();
  EXPECT_TRUE(device_opened());
  const std::vector<int16_t> more = queue(*sink, 0.2);
  pcm.insert(pcm.end(), more.begin(), more.end());
  EXPECT_TRUE(sink->close()) << sink->error();
  sink.reset();
  EXPECT_TRUE(reasons_.empty());

  const std::vector<int16_t> samples = played();
  const auto at = std::search(samples.begin(), samples.end(), pcm.begin(), pcm.end());
  ASSERT_NE(at, samples.end()) << "the device played " << samples.size() / 2 << " frames";
  EXPECT_GE(at - samples.begin(), 2 * 4800) << "the silence held went ahead";
}

// The first question of the pace opens the device too: a live run is paced
// by its queue from its first turn on.
TEST_F(DeferredDevice, TheFirstQuestionOfThePaceOpensTheDevice) {
  auto sink = open_deferred();
  write_silence(*sink, 240);
  EXPECT_FALSE(device_opened());
  sink->queued_frames();
  EXPECT_TRUE(device_opened());
  queue(*sink, 0.05);
  EXPECT_TRUE(sink->close()) << sink->error();
  EXPECT_TRUE(reasons_.empty());
}

// Without a device the reason is given once, at the first use and not
// before, and the sound is taken at a device's pace by the silent stand-in,
// the silence held before it counted in.
TEST_F(DeferredDevice, WithoutADeviceTheReasonIsGivenOnceAndTheSoundIsPacedUnheard) {
  setenv("SDL_AUDIODRIVER", "korvun-no-such-driver", 1);
  auto sink = open_deferred();
  write_silence(*sink, kRate / 2);
  EXPECT_TRUE(reasons_.empty());
  queue(*sink, 0.05);
  ASSERT_EQ(reasons_.size(), 1u);
  EXPECT_FALSE(reasons_[0].empty());
  // Half a second of silence and 50 ms of sound queued: well over a quarter
  // of a second is still to play.
  EXPECT_GT(sink->queued_frames(), size_t(kRate / 4));
  queue(*sink, 0.05);
  write_silence(*sink, 240);
  EXPECT_TRUE(sink->close()) << sink->error();
  EXPECT_EQ(reasons_.size(), 1u);
  EXPECT_FALSE(device_opened());
}

// A device is named by its whole name, the same in another case, or a part
// of it that no other name has; a whole name wins over the names it is part
// of. None, or several, is one line that names them.
TEST(SoundDeviceChoice, ANameOrAUniquePartPicksOneDevice) {
  const std::vector<std::string> names = {"Built-in Audio Analog Stereo", "USB Headset", "HDMI", "HDMI 2 Output"};
  const struct {
    const char* wanted;
    int picked;
    const char* says;  // when none is picked
  } cases[] = {
      {"USB Headset", 1, ""},
      {"usb headset", 1, ""},
      {"headset", 1, ""},
      {"analog", 0, ""},
      {"HDMI", 2, ""},
      {"hdmi 2", 3, ""},
      {"hdm", -1, "'hdm' is part of the names of 2 sound devices: HDMI, HDMI 2 Output"},
      {"o", -1, "'o' is part of the names of 2 sound devices: Built-in Audio Analog Stereo, HDMI 2 Output"},
      {"speaker", -1, "no sound device is called 'speaker' (the devices: Built-in Audio Analog Stereo, USB Headset, "
                      "HDMI, HDMI 2 Output)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(pick_sound_device(names, c.wanted, error), c.picked) << c.wanted;
    EXPECT_EQ(error, c.says) << c.wanted;
  }
  std::string error;
  EXPECT_EQ(pick_sound_device({}, "any", error), -1);
  EXPECT_EQ(error, "no sound device is called 'any' (there is none)");
}

}  // namespace
}  // namespace host
