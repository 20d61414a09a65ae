// The user's files in the hands of the built `korvun`, as a careful user and
// an attacker would try them: an output naming an input is refused with every
// input unchanged, an extension korvun does not write is refused, every
// format renders the same bytes twice, a long render's WAV becomes RF64, a
// signal ends a render with a finished file, a killed one still reads up to
// its last header update, and a looped render to a file ends by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "host/cli/options.h"
#include "host/cli/session.h"
#include "support/korvun_run.h"

namespace {

namespace fs = std::filesystem;
using test_support::Heard;
using test_support::hear;
using test_support::python_wave_seconds;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// FNV-1a over the bytes and the length: what "unchanged" is checked by.
uint64_t hash_of(const fs::path& p) {
  uint64_t h = 14695981039346656037ull;
  for (char c : slurp(p)) h = (h ^ uint8_t(c)) * 1099511628211ull;
  return h ^ fs::file_size(p);
}

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

constexpr double kBytesPerSecond = 48000.0 * 4;

class UserFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-files-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "c");
    fs::create_directories(dir_ / "music");
    dir_ = fs::canonical(dir_);
    c_ = dir_ / "c";
    fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", c_ / "SONG.MID");
    fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.CMF", dir_ / "music" / "tune.cmf");
    std::ofstream(c_ / "BANK.IBK", std::ios::binary) << std::string("IBK\x1a", 4) << std::string(3200, '\0');
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void spawn(const std::vector<std::string>& args) { pid_ = test_support::spawn_korvun(args, c_, dir_ / "stderr"); }
  int wait_end() {
    const int status = test_support::wait_for_korvun(pid_);
    pid_ = -1;
    return status;
  }
  int run(const std::vector<std::string>& args) {
    spawn(args);
    return wait_end();
  }
  std::string err() const { return slurp(dir_ / "stderr"); }
  // Waits until a render in progress has put `seconds` of sound in `wav`.
  bool wait_for_sound(const fs::path& wav, double seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < limit) {
      if (fs::exists(wav, ec) && double(fs::file_size(wav, ec)) > seconds * kBytesPerSecond) return true;
      usleep(2000);
    }
    return false;
  }

  fs::path dir_, c_;
  pid_t pid_ = -1;
};

TEST_F(UserFiles, AnOutputThatIsAnInputOrTheOtherOutputIsRefusedAndNothingChanges) {
  fs::create_symlink(c_ / "SONG.MID", c_ / "link.wav");
  const std::string tune = (dir_ / "music" / "tune.cmf").string();
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "SONG.MID", "SONG.MID"},
      {"-o", "BANK.IBK", "SONG.MID", "BANK.IBK"},
      {"--screen", "SONG.MID", "-o", "x.wav", "SONG.MID"},
      {"--screen", "BANK.IBK", "-o", "x.wav", "SONG.MID", "BANK.IBK", "l"},
      {"-o", "../c/./SONG.MID", "SONG.MID"},
      {"-o", "SONG.MID", "C:\\SONG.MID"},  // the player's word in DOS's own form
      {"-o", "link.wav", "SONG.MID"},      // a link to the song
      {"-o", tune, tune},                  // a path word's file, in its own folder
      {"-o", "../music/tune.cmf", "../music/tune.cmf"},
      {"-o", "x.wav", "--screen", "x.wav", "SONG.MID"},
      {"-o", "x.wav", "--screen", "./x.wav", "SONG.MID"},
  };
  const std::vector<fs::path> inputs = {c_ / "SONG.MID", c_ / "BANK.IBK", dir_ / "music" / "tune.cmf"};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<uint64_t> before;
    for (const fs::path& p : inputs) before.push_back(hash_of(p));
    EXPECT_EQ(run(args), 1);
    EXPECT_TRUE(one_line(err())) << err();
    EXPECT_NE(err().find("choose another name"), std::string::npos) << err();
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(hash_of(inputs[i]), before[i]) << inputs[i];
    EXPECT_FALSE(fs::exists(c_ / "x.wav")) << "nothing is opened for writing before the check";
  }
  // A new file beside the song, in the folder that is drive C:, is the usual render.
  EXPECT_EQ(run({"-o", "SONG.WAV", "--screen", "SONG.TXT", "--duration", "1", "SONG.MID", "BANK.IBK"}), 0) << err();
  EXPECT_GT(fs::file_size(c_ / "SONG.WAV"), 48000u * 4);
  EXPECT_NE(slurp(c_ / "SONG.TXT").find("Playing \"SONG.MID\""), std::string::npos);
}

// A run refused for a host reason (an output it cannot make, an input it
// cannot read, a rate the format cannot carry) leaves every output as it
// was: all are opened before any is cut, and one korvun made is removed.
TEST_F(UserFiles, ARunRefusedForAHostReasonLeavesEveryOutputAsItWas) {
  std::ofstream(c_ / "fm.req") << "0.0 fm_detect\n";
  fs::create_symlink("precious.wav", c_ / "link.wav");
  fs::create_symlink("new.wav", c_ / "later.wav");  // leads to nothing yet
  const std::string none = (dir_ / "none" / "x").string();
  struct Case {
    std::vector<std::string> args;
    const char* said;  // what the line names
  };
  const std::vector<Case> cases = {
      {{"-o", "precious.wav", "--midi-out", none + ".mid", "SONG.MID"}, "MIDI file"},
      {{"-o", "link.wav", "--screen", "precious.txt", "--midi-out", none + ".mid", "SONG.MID"}, "MIDI file"},
      {{"-o", "later.wav", "--screen", "new.txt", "--midi-out", none + ".mid", "SONG.MID"}, "MIDI file"},
      {{"--screen", "new.txt", "--midi-out", "precious.mid", "-o", none + ".wav", "SONG.MID"}, "sound file"},
      {{"-o", "new.wav", "--midi-out", "precious.mid", "--screen", none + ".txt", "SONG.MID"}, "screen file"},
      {{"-o", "precious.wav", "--midi-out", "new.mid", "--input", none + ".wav", "SONG.MID"}, "input sound"},
      {{"-o", "precious.opus", "--rate", "44100", "--midi-out", "precious.mid", "SONG.MID"}, "Opus"},
      {{"--requests", "fm.req", "-o", "precious.wav", "--midi-out", none + ".mid"}, "MIDI file"},
      {{"--requests", "fm.req", "--midi-out", "precious.mid", "-o", none + ".wav"}, "sound file"},
      {{"--requests", "fm.req", "-o", "precious.opus", "--rate", "44100", "--midi-out", "precious.mid"}, "Opus"},
  };
  const char* precious[] = {"precious.wav", "precious.txt", "precious.mid", "precious.opus"};
  std::mt19937 random(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> before;
    for (const char* name : precious) {
      std::string bytes(100000, '\0');
      for (char& b : bytes) b = char(random());
      std::ofstream(c_ / name, std::ios::binary) << bytes;
      before.push_back(bytes);
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end() - (args[0] == "--requests" ? 0 : 1), {"--duration", "1"});
    EXPECT_EQ(run(args), 1);
    EXPECT_TRUE(one_line(err())) << err();
    EXPECT_NE(err().find(c.said), std::string::npos) << err();
    for (size_t i = 0; i < std::size(precious); ++i) EXPECT_TRUE(slurp(c_ / precious[i]) == before[i]) << precious[i];
    for (const char* made : {"new.wav", "new.txt", "new.mid"}) EXPECT_FALSE(fs::exists(c_ / made)) << made;
    EXPECT_TRUE(fs::is_symlink(c_ / "link.wav") && fs::is_symlink(c_ / "later.wav"));
  }
  // When nothing refuses the run, each is written from its start, a link
  // written through.
  ASSERT_EQ(run({"-o", "link.wav", "--midi-out", "precious.mid", "--screen", "precious.txt", "--duration", "0.2",
                 "SONG.MID"}),
            0)
      << err();
  EXPECT_TRUE(fs::is_symlink(c_ / "link.wav"));
  const double seconds = python_wave_seconds(c_ / "precious.wav");
  EXPECT_GT(seconds, 0.2);
  EXPECT_EQ(fs::file_size(c_ / "precious.wav"),
            uintmax_t(test_support::wav_data_at(c_ / "precious.wav")) + uintmax_t(seconds * kBytesPerSecond + 0.5)) << "nothing left after it";
  EXPECT_EQ(slurp(c_ / "precious.mid").substr(0, 4), "MThd");
  EXPECT_NE(slurp(c_ / "precious.txt").find("Playing \"SONG.MID\""), std::string::npos);
}

TEST_F(UserFiles, AnExtensionKorvunDoesNotWriteIsRefusedBeforeAnythingIsMade) {
  for (const char* name : {"x.mp3", "x.xyz", "x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run({"-o", name, "--duration", "1", "SONG.MID"}), 1);
    EXPECT_TRUE(one_line(err())) << err();
    EXPECT_NE(err().find(".wav, .rf64, .flac, .ogg"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(c_ / name));
  }
}

TEST_F(UserFiles, EveryFormatGivesTheSameBytesOnEveryRender) {
  for (const char* ext : {"flac", "ogg", "opus", "aiff"}) {
    SCOPED_TRACE(ext);
    const std::string a = std::string("a.") + ext, b = std::string("b.") + ext;
    ASSERT_EQ(run({"-o", a, "--duration", "2", "SONG.MID"}), 0) << err();
    ASSERT_EQ(run({"-o", b, "--duration", "2", "SONG.MID"}), 0) << err();
    const std::string first = slurp(c_ / a), second = slurp(c_ / b);
    EXPECT_GT(first.size(), 1000u);
    EXPECT_TRUE(first == second) << "two renders differ";
  }
}

// The bound on a render's length chooses the file: a --duration whose sound
// could pass 4 GiB (22,370 s at 48 kHz) makes an RF64 file, which ends as a
// WAV when it fits after all; a shorter bound makes the plain 44-byte WAV.
TEST_F(UserFiles, AWavThatMayPassFourGibIsWrittenAsRf64) {
  struct Case {
    const char* duration;
    bool rf64_form;
  };
  for (const Case& c : {Case{"30000", true}, Case{"20000", false}}) {
    SCOPED_TRACE(c.duration);
    ASSERT_EQ(run({"-o", "long.wav", "--duration", c.duration, "--keys", "1:esc", "SONG.MID", "l"}), 0) << err();
    const std::string bytes = slurp(c_ / "long.wav");
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(12, 4), c.rf64_form ? "JUNK" : "fmt ") << "the room RF64 keeps for its ds64 chunk";
    SF_INFO info{};
    SNDFILE* f = sf_open((c_ / "long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_NEAR(double(info.frames) / info.samplerate, 1.0, 0.1);
    sf_close(f);
  }
}

TEST_F(UserFiles, ARefusedWordIsEchoedWithItsControlCharactersEscaped) {
  EXPECT_EQ(run({"-o", "x.wav", "SONG\x1b[2J.MID"}), 2);
  EXPECT_TRUE(one_line(err())) << err();
  EXPECT_EQ(err().find('\x1b'), std::string::npos) << "no escape byte reaches the terminal";
  EXPECT_NE(err().find("SONG\\x1b[2J.MID"), std::string::npos) << err();
}

// The emulated instant korvun pressed Esc at, from its line on standard
// error ("SIGTERM: pressed Esc at 3.120 s ...").
double esc_instant(const std::string& err, const std::string& signal) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex(signal + ": pressed Esc at ([0-9.]+) s of emulated time"))) return -1;
  return std::stod(m[1]);
}

// SIGINT, SIGTERM and SIGHUP (no terminal here: tests/host/terminal_run_test
// has them with one) on a render in progress: Esc, the program's own
// shut-down, the file finished, then korvun ends by the signal.
TEST_F(UserFiles, ASignalEndsARenderAndLeavesAFinishedWav) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    const fs::path wav = c_ / "signalled.wav";
    fs::remove(wav);
    spawn({"-o", wav.string(), "SONG.MID", "l"});
    ASSERT_TRUE(wait_for_sound(wav, 2.0)) << "the render never got going";
    kill(pid_, sig);
    EXPECT_EQ(wait_end(), 128 + sig);
    const double pressed = esc_instant(err(), name);
    ASSERT_GT(pressed, 2.0) << err();
    const double by_python = python_wave_seconds(wav);
    const double in_file = double(fs::file_size(wav) - 44) / kBytesPerSecond;
    EXPECT_NEAR(by_python, in_file, 0.001) << "the header counts every frame";
    EXPECT_GE(by_python, pressed);
    EXPECT_LE(by_python, pressed + 0.1) << "the sound ends with the program's shut-down";
  }
}

TEST_F(UserFiles, AKilledRenderStillReadsUpToItsLastHeaderUpdate) {
  const fs::path wav = c_ / "killed.wav";
  spawn({"-o", wav.string(), "SONG.MID", "l"});
  ASSERT_TRUE(wait_for_sound(wav, 2.0));
  kill(pid_, SIGKILL);
  EXPECT_EQ(wait_end(), 128 + SIGKILL);
  const double by_python = python_wave_seconds(wav);
  const double in_file = double(fs::file_size(wav) - 44) / kBytesPerSecond;
  EXPECT_GT(by_python, 1.9);
  EXPECT_LE(by_python, in_file);
  EXPECT_GE(by_python, in_file - 0.1);
}

// A FLAC render killed mid-way: its STREAMINFO counts the samples of the
// frames written whole, so libsndfile knows its length (and does not take it
// for endless, to fail past the real end) and reads it all without an
// error, trailing the frames that are there by an update and a frame at most.
TEST_F(UserFiles, AKilledFlacRenderOpensWithItsLengthKnown) {
  const fs::path flac = c_ / "killed.flac";
  spawn({"-o", flac.string(), "SONG.MID", "l"});
  ASSERT_TRUE(wait_for_sound(flac, 1.0));
  kill(pid_, SIGKILL);
  EXPECT_EQ(wait_end(), 128 + SIGKILL);
  const Heard h = hear(flac);
  ASSERT_TRUE(h.opened) << sf_strerror(nullptr);
  EXPECT_GT(h.length, 48000) << "more than a second";
  EXPECT_EQ(h.frames, h.length);
  EXPECT_EQ(h.error, SF_ERR_NO_ERROR) << sf_error_number(h.error);
  // The frames there, read from a copy whose count says "unknown".
  std::string bytes = slurp(flac);
  ASSERT_GT(bytes.size(), 26u);
  bytes[21] = char(bytes[21] & 0xF0);
  for (size_t i = 22; i < 26; ++i) bytes[i] = 0;
  std::ofstream(dir_ / "uncounted.flac", std::ios::binary) << bytes;
  const Heard there = hear(dir_ / "uncounted.flac");
  EXPECT_LE(h.length, there.frames);
  EXPECT_LE(there.frames - h.length, 48000 / 20 + 4096 + 240) << "behind by more than an update and a frame";
}

// A looped song rendered to a file without --duration ends at the default
// limit, and says so: here in-process with a limit of a few seconds, since
// the real one is an hour of emulated time (host/cli/run_end.h).
TEST_F(UserFiles, ALoopedRenderToAFileEndsAtTheLimitAndSaysSo) {
  const host::ParsedOptions parsed =
      host::parse_options({"-o", (c_ / "looped.wav").string(), "--dir", c_.string(), "SONG.MID", "l"});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  // No terminal for the run, and its final screen not among the test's output.
  const int saved_in = dup(0), saved_out = dup(1);
  const int null_in = open("/dev/null", O_RDONLY), screen_out = open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT, 0644);
  dup2(null_in, 0), dup2(screen_out, 1);
  testing::internal::CaptureStderr();
  const int status = host::run_session(parsed.options, pc::ticks_from_seconds(3));
  const std::string said = testing::internal::GetCapturedStderr();
  std::fflush(stdout);
  dup2(saved_in, 0), dup2(saved_out, 1);
  for (int fd : {saved_in, saved_out, null_in, screen_out}) close(fd);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(said,
            "korvun: pressed Esc at 3.000 s of emulated time, where a render to a file without --duration ends; "
            "--duration SECONDS sets another length\n");
  const double seconds = python_wave_seconds(c_ / "looped.wav");
  EXPECT_GE(seconds, 3.0);
  EXPECT_LE(seconds, 3.1);
  EXPECT_NE(slurp(dir_ / "stdout").find("Playing \"SONG.MID\""), std::string::npos);
}

}  // namespace
