// Recording through the driver's requests on the emulated Sound Blaster,
// with a tone file as what the card hears: the input transfer's start, the
// raw file each fn 69 grows (as long as the time recorded, the tone in it),
// fn 69 within one step of the DMA, the stop, refused starts, and a disk
// that fills up in the middle of a recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "host/audio/input_sound.h"
#include "tests/support/digital_fixture.h"
#include "tests/support/tone_file.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr uint16_t kRefused = 0xFFFF;
constexpr uint8_t kTc11025 = 0xA6;

class Recording : public DigitalTest {
 protected:
  explicit Recording(bool tick_polls = false) : DigitalTest(tick_polls) {}

  void SetUp() override {
    DigitalTest::SetUp();
    h.run([&] { name_ = h.dos_block(4); });
  }
  void TearDown() override {
    dsp().set_input(nullptr);
    DigitalTest::TearDown();
  }

  // A 440 Hz tone, written as a WAV file and read back as the card's input.
  void connect_tone(double seconds = 4) {
    const fs::path path = h.dos().folder() / "TONE.WAV";
    ASSERT_TRUE(write_sound_file(path.string(), sine(440, 0.7, seconds, 44100), 1, 44100));
    std::string error;
    input_ = host::InputSound::open(path.string(), error);
    ASSERT_TRUE(input_) << error;
    dsp().set_input(input_->dsp_input(dsp()));
  }

  FarAddr name(const std::string& text) {
    h.run([&] { DriverHarness::put_string(name_, text.c_str()); });
    return name_;
  }
  uint16_t start(const std::string& file, uint16_t rate) { return request(60, 0, rate, name(file)).ax; }
  uint16_t pump() { return request(69).ax; }
  uint16_t stop_recording() { return request(61).ax; }
  // The DSP takes no more input: halted, or never started.
  bool dsp_stopped() {
    dsp().catch_up();
    return dsp().halted() || dsp().job() == pc::Dsp::Job::idle;
  }

  // Pumps every `step_ms` for `seconds`; the results that were not 0.
  std::vector<uint16_t> record_for(double seconds, double step_ms = 20) {
    std::vector<uint16_t> failures;
    for (int i = 0; i < int(seconds * 1000 / step_ms); ++i) {
      wait(step_ms / 1000);
      if (const uint16_t r = pump(); r != 0) failures.push_back(r);
    }
    return failures;
  }

  std::string recorded(const std::string& host_name) { return host_file_bytes(h.dos().folder() / host_name); }

  // The best correlation of the recording with the input as the DSP
  // sampled it, over shifts of up to 64 samples either way.
  double tone_correlation(const std::string& file, double rate) {
    std::vector<double> got;
    for (char c : file) got.push_back(double(uint8_t(c)));
    double best = -1;
    for (int lag = -64; lag <= 64; ++lag) {
      std::vector<double> a, b;
      for (size_t k = 64; k + 64 < got.size(); ++k) {
        a.push_back(got[k]);
        b.push_back(input_->sample(uint64_t(long(k) + lag), rate));
      }
      best = std::max(best, correlation(a, b));
    }
    return best;
  }

  // The length of a recording and the tone in it, as fn 69 wrote it.
  void expect_tone_recorded(const std::string& file, double seconds, double rate) {
    EXPECT_NEAR(double(file.size()), seconds * rate, 256 + 16) << "one 256-byte step of the DMA at most";
    EXPECT_GE(tone_correlation(file, rate), 0.9);
  }

  std::unique_ptr<host::InputSound> input_;
  FarAddr name_{0, 0};
};

class RecordingWithTickPolls : public Recording {
 protected:
  RecordingWithTickPolls() : Recording(true) {}
};

TEST_F(Recording, StartsTheInputTransferAtTheRatesTimeConstant) {
  take_dsp_writes();
  ASSERT_EQ(start("REC.RAW", 11025), 0);
  EXPECT_EQ(engine().time_constant, kTc11025);
  EXPECT_EQ(writes_to(0x0B), std::vector<uint8_t>{0x55}) << "auto-initialised, device to memory";
  EXPECT_EQ(take_dsp_writes(), (std::vector<uint8_t>{0xD3, 0x40, kTc11025, 0x24, 0x20, 0x20}))
      << "speaker off, 11111 samples a second, 8225 bytes of 8-bit input";
  EXPECT_EQ(dsp().job(), pc::Dsp::Job::input);
  EXPECT_TRUE(playing());
  EXPECT_TRUE(fs::exists(h.dos().folder() / "REC.RAW"));
  EXPECT_EQ(stop_recording(), 0);
}

TEST_F(Recording, TheNameIsTakenAsPassedAlsoInCountedStringMode) {
  request(38);
  ASSERT_EQ(start("PLAIN.RAW", 11025), 0);
  EXPECT_EQ(stop_recording(), 0);
  EXPECT_TRUE(fs::exists(h.dos().folder() / "PLAIN.RAW"));
}

TEST_F(Recording, WritesTheToneItHearsForAsLongAsItRecords) {
  connect_tone();
  const double rate = dsp_rate(kTc11025);
  ASSERT_EQ(start("REC.RAW", 11025), 0);
  const double began = now_seconds();
  // Past the first input transfer of 8225 bytes, which the interrupt restarts.
  EXPECT_EQ(record_for(2.0), std::vector<uint16_t>{});
  const double seconds = now_seconds() - began;
  EXPECT_GE(dsp().interrupts(), 2u);
  EXPECT_EQ(stop_recording(), 0);
  EXPECT_TRUE(dsp_stopped());
  EXPECT_FALSE(dsp().speaker_on()) << "the speaker stays off";
  EXPECT_FALSE(playing());
  expect_tone_recorded(recorded("REC.RAW"), seconds, rate);
}

TEST_F(RecordingWithTickPolls, TheTicksRefillLeavesTheRecordedRingAlone) {
  connect_tone();
  const double rate = dsp_rate(0xD3);
  ASSERT_EQ(start("REC.RAW", 22050), 0);
  const double began = now_seconds();
  EXPECT_EQ(record_for(1.0), std::vector<uint16_t>{});
  const double seconds = now_seconds() - began;
  EXPECT_EQ(stop_recording(), 0);
  expect_tone_recorded(recorded("REC.RAW"), seconds, rate);
}

TEST_F(Recording, WithoutAnInputTheCardHearsSilence) {
  ASSERT_EQ(start("QUIET.RAW", 11025), 0);
  EXPECT_EQ(record_for(0.5), std::vector<uint16_t>{});
  EXPECT_EQ(stop_recording(), 0);
  const std::string file = recorded("QUIET.RAW");
  EXPECT_GT(file.size(), 4000u);
  EXPECT_EQ(file, std::string(file.size(), '\x80'));
}

TEST_F(Recording, APumpWritesWhatTheDmaHasRecordedSinceTheOneBefore) {
  connect_tone();
  ASSERT_EQ(start("REC.RAW", 11025), 0);
  record_for(0.3);
  const fs::path path = h.dos().folder() / "REC.RAW";
  ASSERT_GT(fs::file_size(path), 0u);
  ASSERT_EQ(pump(), 0);
  const auto size = fs::file_size(path);
  const uint16_t from = engine().last_position;
  EXPECT_NEAR(from, ring_position(), 1) << "up to the DMA's exact address";
  wait(0.001);
  EXPECT_EQ(pump(), 0);
  const uint16_t moved = uint16_t((engine().last_position - from) & 0xFFF);
  EXPECT_NEAR(moved, 0.001 * dsp_rate(0xA6), 1);
  EXPECT_EQ(fs::file_size(path), size + moved);
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(fs::file_size(path), size + uint16_t((engine().last_position - from) & 0xFFF))
      << "a pump right after another writes the byte or so recorded between";
  EXPECT_EQ(stop_recording(), 0);
}

TEST_F(Recording, StopWithoutARecordingFileIsRefused) {
  EXPECT_EQ(stop_recording(), kRefused);
  ASSERT_EQ(start("REC.RAW", 11025), 0);
  EXPECT_EQ(stop_recording(), 0);
  EXPECT_EQ(stop_recording(), kRefused) << "the file was closed by the first";
  EXPECT_EQ(pump(), 0) << "nothing to write";
}

TEST_F(Recording, StartsThatCannotRecordAreRefusedBeforeAnythingStarts) {
  h.dos().make_folder("ro");
  ASSERT_TRUE(h.pc().dos().mount('D', (h.dos().folder() / "ro").string(), pc::Dos::Access::read_only));
  const struct {
    const char* what;
    const char* file;
    uint16_t rate;
    const char* host_file;
  } cases[] = {
      {"rate 0", "REC.RAW", 0, "REC.RAW"},
      {"below a time constant's slowest rate", "REC.RAW", 3891, "REC.RAW"},
      {"a rate whose quotient overflows 16 bits", "REC.RAW", 15, "REC.RAW"},
      {"a read-only drive", "D:REC.RAW", 11025, "ro/REC.RAW"},
      {"a folder that is not there", "NOWHERE\\REC.RAW", 11025, "NOWHERE"},
  };
  for (const auto& c : cases) {
    take_dsp_writes();
    EXPECT_EQ(start(c.file, c.rate), kRefused) << c.what;
    EXPECT_FALSE(fs::exists(h.dos().folder() / c.host_file)) << c.what;
    EXPECT_EQ(take_dsp_writes(), std::vector<uint8_t>{}) << c.what;
    EXPECT_TRUE(dsp_stopped()) << c.what;
    EXPECT_FALSE(playing()) << c.what;
    EXPECT_EQ(h.data().digital.record_handle, 0) << c.what;
  }
}

TEST_F(Recording, AFullDiskEndsTheRecordingWithWhatItTookKept) {
  connect_tone();
  constexpr uint64_t kRoom = 3000;
  ASSERT_TRUE(h.pc().dos().limit_free_space('C', kRoom));
  ASSERT_EQ(start("REC.RAW", 11025), 0);
  const uint16_t handle = h.data().digital.record_handle;
  ASSERT_NE(handle, 0);
  const std::vector<uint16_t> failures = record_for(1.0);
  EXPECT_EQ(failures, std::vector<uint16_t>{kRefused}) << "one failed write, then nothing to write";

  const std::string file = recorded("REC.RAW");
  ASSERT_EQ(file.size(), kRoom) << "the part the disk took";
  EXPECT_GE(tone_correlation(file, dsp_rate(kTc11025)), 0.9);
  EXPECT_EQ(h.data().digital.record_handle, 0);
  uint16_t closed = 0;
  h.run([&] { closed = dos_close(handle); });
  EXPECT_EQ(closed, 6) << "the handle was closed (invalid handle)";
  EXPECT_TRUE(dsp_stopped());
  const uint64_t interrupts = dsp().interrupts();
  wait(1.0);
  EXPECT_EQ(dsp().interrupts(), interrupts) << "the input transfer does not go on";
  EXPECT_TRUE(dsp().speaker_on());
  EXPECT_FALSE(playing());
  EXPECT_EQ(pump(), 0) << "after a failed write nothing is written";
  EXPECT_EQ(recorded("REC.RAW").size(), kRoom);
  EXPECT_EQ(stop_recording(), kRefused) << "no recording file is open";
}

}  // namespace
