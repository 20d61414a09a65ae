// The sound file the emulated Sound Blaster hears: read through libsndfile
// in its formats, mixed to mono, resampled to the rate the DSP samples at
// (nothing above half of it folded back), time counted from the first
// sample taken, silence after the end, the file streamed sample for sample
// as the whole file resampled at once would be, whatever the reads, in
// memory that does not grow with its length, and files that cannot be read.
#include "host/audio/input_sound.h"

#include <gtest/gtest.h>
#include <soxr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/support/korvun_run.h"
#include "tests/support/tone_file.h"

namespace {

namespace fs = std::filesystem;
using test_support::interleave;
using test_support::sine;
using test_support::write_sound_file;

class InputSoundFile : public ::testing::Test {
 protected:
  InputSoundFile() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-input-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~InputSoundFile() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::unique_ptr<host::InputSound> open(const std::string& name) {
    std::string error;
    auto input = host::InputSound::open(path(name), error);
    EXPECT_TRUE(input) << error;
    return input;
  }

  fs::path dir_;
};

// The level of the 8-bit samples around 80h, as the DSP would record them.
double rms(const std::vector<uint8_t>& s, size_t from = 0) {
  double sum = 0;
  for (size_t i = from; i < s.size(); ++i) sum += (s[i] - 128.0) * (s[i] - 128.0);
  return std::sqrt(sum / double(s.size() - from));
}

// Crossings of 80h upward a second.
double frequency(const std::vector<uint8_t>& s, double rate) {
  int ups = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 128 && s[i] >= 128) ++ups;
  return ups * rate / double(s.size());
}

// The sound streamed at `rate` from its first sample to its last.
std::vector<uint8_t> streamed(host::InputSound& input, double rate) {
  std::vector<uint8_t> out;
  while (const std::optional<uint8_t> s = input.sample_within(out.size(), rate)) out.push_back(*s);
  return out;
}

// The sound of `path` at `rate` decoded whole: every frame read into memory,
// mixed to mono and resampled by one call of libsoxr with room for
// round(frames * rate / its rate) samples, as korvun once made each rate's
// copy.
std::vector<uint8_t> whole_file_copy(const std::string& path, double rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> frames, chunk(size_t(4096) * size_t(info.channels));
  for (sf_count_t got; (got = sf_readf_float(f, chunk.data(), 4096)) > 0;)
    frames.insert(frames.end(), chunk.begin(), chunk.begin() + got * info.channels);
  sf_close(f);
  std::vector<float> mono(frames.size() / size_t(info.channels));
  for (size_t i = 0; i < mono.size(); ++i) {
    double sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * size_t(info.channels) + size_t(c)];
    mono[i] = float(sum / info.channels);
  }
  std::vector<float> levels = mono;
  if (!mono.empty() && double(info.samplerate) != rate) {
    levels.assign(size_t(std::llround(double(mono.size()) * rate / info.samplerate)), 0.0f);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    size_t used = 0, made = 0;
    soxr_oneshot(info.samplerate, rate, 1, mono.data(), mono.size(), &used, levels.data(), levels.size(), &made, &io,
                 &quality, &runtime);
    levels.resize(made);
  }
  std::vector<uint8_t> copy(levels.size());
  std::transform(levels.begin(), levels.end(), copy.begin(), host::unsigned_sample);
  return copy;
}

TEST_F(InputSoundFile, ReadsTheFormatsOfLibsndfileAlike) {
  const std::vector<float> tone = sine(440, 0.5, 1.0, 44100);
  const struct {
    const char* name;
    int format;
  } cases[] = {
      {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_sound_file(path(c.name), tone, 1, 44100, c.format)) << c.name;
    auto input = open(c.name);
    ASSERT_TRUE(input) << c.name;
    EXPECT_EQ(input->rate(), 44100) << c.name;
    EXPECT_NEAR(input->seconds(), 1.0, 0.01) << c.name;
    // At the file's own rate the samples are its levels.
    const std::vector<uint8_t> samples = streamed(*input, 44100);
    const bool lossy = c.format & SF_FORMAT_VORBIS;
    if (!lossy) {
      EXPECT_EQ(samples.size(), tone.size()) << c.name;
    }
    int worst = 0;
    for (size_t i = 0; i < std::min(tone.size(), samples.size()); ++i)
      worst = std::max(worst, std::abs(int(samples[i]) - int(host::unsigned_sample(tone[i]))));
    EXPECT_LE(worst, lossy ? 7 : 1) << c.name;
  }
}

TEST_F(InputSoundFile, MixesEveryChannelIntoOne) {
  const std::vector<float> tone = sine(440, 0.8, 0.5, 22050);
  const std::vector<float> quiet(tone.size(), 0.0f);
  std::vector<float> inverted = tone;
  for (float& v : inverted) v = -v;
  ASSERT_TRUE(write_sound_file(path("left.wav"), interleave({tone, quiet}), 2, 22050));
  ASSERT_TRUE(write_sound_file(path("opposed.wav"), interleave({tone, inverted}), 2, 22050));
  ASSERT_TRUE(write_sound_file(path("four.wav"), interleave({tone, tone, quiet, quiet}), 4, 22050));
  for (const char* half : {"left.wav", "four.wav"}) {
    auto input = open(half);
    ASSERT_TRUE(input);
    EXPECT_NEAR(rms(streamed(*input, 22050)), 0.4 * 128 / std::sqrt(2.0), 1.0) << half << ": half the tone's level";
  }
  auto opposed = open("opposed.wav");
  ASSERT_TRUE(opposed);
  EXPECT_LT(rms(streamed(*opposed, 22050)), 0.6) << "opposite channels cancel";
}

TEST_F(InputSoundFile, IsResampledToTheDspsRateWithoutFoldingBack) {
  ASSERT_TRUE(write_sound_file(path("a440.wav"), sine(440, 0.7, 1.0, 44100), 1, 44100));
  // 7000 Hz lies above half of 11111: sampled as it is, it would come back
  // at 4111 Hz with its whole level.
  ASSERT_TRUE(write_sound_file(path("high.wav"), sine(7000, 0.7, 1.0, 44100), 1, 44100));
  const double rate = host::dsp_sample_rate(0xA6);
  auto a440 = open("a440.wav");
  auto high = open("high.wav");
  ASSERT_TRUE(a440 && high);
  const std::vector<uint8_t> low = streamed(*a440, rate);
  EXPECT_NEAR(double(low.size()), rate, 2);
  EXPECT_NEAR(frequency(low, rate), 440, 2);
  EXPECT_NEAR(rms(low), 0.7 * 128 / std::sqrt(2.0), 1.5);
  EXPECT_LT(rms(streamed(*high, rate), 200), 0.03 * 0.7 * 128) << "filtered out, not folded back";
  EXPECT_NEAR(rms(streamed(*high, 44100)), 0.7 * 128 / std::sqrt(2.0), 1.5) << "kept where it fits";
}

TEST_F(InputSoundFile, TheDspTakesItFromItsFirstSampleOnAndSilenceAfterTheEnd) {
  ASSERT_TRUE(write_sound_file(path("a440.wav"), sine(440, 0.7, 0.25, 44100), 1, 44100));
  auto input = open("a440.wav");
  ASSERT_TRUE(input);
  pc::PcConfig config;
  config.sound_blaster = pc::SoundBlaster::pro;
  pc::Pc pc(config);
  const uint8_t tc = pc.dsp().time_constant();
  const double rate = host::dsp_sample_rate(tc);
  const std::vector<uint8_t> copy = streamed(*input, rate);
  pc::Dsp::Input take = input->dsp_input(pc.dsp());
  // The machine has run for a while before the first sample.
  const pc::Ticks first = pc::ticks_from_seconds(3.0);
  const uint64_t period = pc::Dsp::period_numerator(tc);
  for (uint64_t k : {0ull, 1ull, 2ull, 100ull, 1000ull, 2499ull}) {
    const pc::Ticks at = first + k * period / pc::kOscillatorDen;
    EXPECT_EQ(take(at), copy.at(k)) << "sample " << k;
  }
  EXPECT_EQ(take(first + pc::ticks_from_seconds(0.3)), 0x80) << "past the end";
  EXPECT_EQ(take(first + pc::ticks_from_seconds(60)), 0x80);
}

// Streamed, each sample is the one the whole file decoded and resampled at
// once gives: in three formats (channels and rates of their own), at the
// DSP's slowest and fastest rates and between, at the file's own rate and
// above it; read straight through and past the end, and in a walk of reads
// as programs make them: several rates by turns (more than stream at
// once), recordings with pauses between them, steps back within the kept
// samples and beyond them, reads past the end and back to the start.
TEST_F(InputSoundFile, StreamedItIsTheWholeFileResampledAtOnceWhateverTheReads) {
  std::mt19937 random(20);
  std::uniform_real_distribution<float> noise(-0.6f, 0.6f);
  // Their lengths are such that at some of the rates the one-shot call's
  // room for round(frames * rate / its rate) samples takes all the frames
  // and flushes the resampler after them, and at others leaves the last out
  // and does not.
  const struct {
    const char* name;
    unsigned channels, rate;
    size_t frames;
    int format;
  } files[] = {
      {"stereo.wav", 2, 44100, 60457, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"three.flac", 3, 48000, 29282, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"mono.ogg", 1, 22050, 19849, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const double seconds = double(f.frames) / f.rate;
    std::vector<std::vector<float>> channels;
    for (unsigned c = 0; c < f.channels; ++c) {
      std::vector<float> s = sine(300.0 * (c + 1), 0.3, seconds + 0.01, f.rate);
      s.resize(f.frames);
      for (float& v : s) v += noise(random);
      channels.push_back(std::move(s));
    }
    ASSERT_TRUE(write_sound_file(path(f.name), interleave(channels), f.channels, f.rate, f.format));
    const std::vector<double> rates = {host::dsp_sample_rate(0x00), host::dsp_sample_rate(0x83),
                                       host::dsp_sample_rate(0xA6), host::dsp_sample_rate(0xD3),
                                       double(f.rate),              host::dsp_sample_rate(0xEA),
                                       host::dsp_sample_rate(0xF5)};
    std::vector<std::vector<uint8_t>> whole;
    int flushed = 0, cut = 0;
    for (double rate : rates) {
      whole.push_back(whole_file_copy(path(f.name), rate));
      // Unflushed, the resampler keeps its last samples (its filter's delay).
      const double room = std::round(seconds * rate);
      ASSERT_GT(double(whole.back().size()), 0.5 * room) << rate;
      ++(double(whole.back().size()) == room ? flushed : cut);
    }
    EXPECT_GE(flushed, 3);
    EXPECT_GE(cut, 2) << "the fixture's length gives both ends";
    // Straight through, each rate on its own sound.
    for (size_t r = 0; r < rates.size(); ++r) {
      auto input = open(f.name);
      ASSERT_TRUE(input);
      ASSERT_EQ(streamed(*input, rates[r]), whole[r]) << rates[r];
      EXPECT_EQ(input->sample(whole[r].size() + 5, rates[r]), 0x80);
    }
    // The walk, on one sound.
    auto input = open(f.name);
    ASSERT_TRUE(input);
    std::vector<uint64_t> at(rates.size(), 0);
    size_t r = 0;
    int mismatches = 0;
    for (int step = 0; step < 300 && mismatches < 5; ++step) {
      const int move = std::uniform_int_distribution<int>(0, 9)(random);
      const uint64_t length = whole[r].size();
      if (move < 3) r = std::uniform_int_distribution<size_t>(0, rates.size() - 1)(random);
      else if (move == 3) at[r] += std::uniform_int_distribution<uint64_t>(1, length / 3)(random);  // a pause
      else if (move == 4) at[r] -= std::min(at[r], std::uniform_int_distribution<uint64_t>(1, host::InputSound::kKeptSamples)(random));
      else if (move == 5) at[r] = std::uniform_int_distribution<uint64_t>(0, at[r])(random);
      else if (move == 6) at[r] = length + std::uniform_int_distribution<uint64_t>(0, 50)(random);
      else if (move == 7) at[r] = 0;
      const uint64_t count = std::uniform_int_distribution<uint64_t>(1, 1500)(random);
      for (uint64_t i = at[r]; i < at[r] + count; ++i) {
        const std::optional<uint8_t> got = input->sample_within(i, rates[r]);
        const std::optional<uint8_t> expected = i < whole[r].size() ? std::optional<uint8_t>(whole[r][i]) : std::nullopt;
        if (got != expected && ++mismatches <= 5)
          ADD_FAILURE() << "step " << step << ", sample " << i << " at " << rates[r] << " Hz";
      }
      at[r] += count;
    }
  }
}

// A long sound streamed to its end at two rates takes a few MiB of memory,
// where decoded whole it would take more than a hundred (its frames, the
// mono sound and each rate's copy). Measured in a child process: its peak
// resident size against what it held before it opened the sound.
TEST_F(InputSoundFile, StreamingALongFileTakesMemoryThatDoesNotGrowWithIt) {
  constexpr unsigned kRate = 22050;
  constexpr double kSeconds = 300;
  {
    SF_INFO info{};
    info.samplerate = kRate, info.channels = 2, info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* f = sf_open(path("long.wav").c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    std::vector<float> chunk(2 * kRate);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = float(0.5 * std::sin(double(i) * 0.05));
    for (int s = 0; s < int(kSeconds); ++s) ASSERT_EQ(sf_writef_float(f, chunk.data(), kRate), sf_count_t(kRate));
    sf_close(f);
  }
  const std::vector<double> rates = {host::dsp_sample_rate(0xA6), host::dsp_sample_rate(0xD3)};
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long before = test_support::status_kib(0, "VmRSS:");
    std::string error;
    auto input = host::InputSound::open(path("long.wav"), error);
    if (!input) _exit(2);
    for (double rate : rates) {
      uint64_t i = 0;
      while (input->sample_within(i, rate)) ++i;
      if (std::abs(double(i) - kSeconds * rate) > 2) _exit(3);
    }
    const long grown = test_support::status_kib(0, "VmHWM:") - before;  // the peak since the child began
    _exit(before > 0 && write(pipe_ends[1], &grown, sizeof grown) == sizeof grown ? 0 : 4);
  }
  close(pipe_ends[1]);
  long grown = -1;
  const bool told = read(pipe_ends[0], &grown, sizeof grown) == sizeof grown;
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: not opened, 3: not as long as the file, 4: no measure";
  ASSERT_TRUE(told);
  EXPECT_LT(grown, 16 * 1024) << "KiB";
}

TEST_F(InputSoundFile, AFileThatIsNoSoundIsRefusedWithTheReason) {
  std::ofstream(path("text.wav")) << "not a sound at all";
  fs::create_directory(path("folder.wav"));
  // A pipe cannot be read again from its start, as a second rate needs.
  ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"missing.wav", "No such file"},
      {"text.wav", ""},
      {"folder.wav", "it is a folder"},
      {"pipe.wav", "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(host::InputSound::open(path(c.name), error), nullptr) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST(UnsignedSample, FullScaleIsClippedToTheByte) {
  EXPECT_EQ(host::unsigned_sample(0.0f), 0x80);
  EXPECT_EQ(host::unsigned_sample(0.5f), 0xC0);
  EXPECT_EQ(host::unsigned_sample(-1.0f), 0x00);
  EXPECT_EQ(host::unsigned_sample(1.0f), 0xFF);
  EXPECT_EQ(host::unsigned_sample(-3.0f), 0x00);
  EXPECT_EQ(host::unsigned_sample(3.0f), 0xFF);
}

}  // namespace
