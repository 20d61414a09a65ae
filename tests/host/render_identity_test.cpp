// A render to a file is the same bytes run after run, and the same with the
// OPL2's synthesis and the mixing on threads of their own as all on the
// machine's thread, on every OPL core: the threads change when the work is
// done, never what it makes. Likewise the output stage's copies of a settled
// coupling's frames, and the silent streams left unresampled and the idle
// devices left off, change what is worked out, never a byte. And the
// default core's own sample loop renders the bytes of the library's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/request_runner.h"
#include "host/cli/session.h"
#include "pc/opl2_core.h"
#include "tests/support/corpus.h"
#include "tests/support/digital_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a render's work is done: none of it changes a byte.
struct Work {
  bool threads = true;
  bool copy_settled = true;
  bool skip_idle = true;
  std::string core;  // the OPL core, when given (a name the options do not offer among them)
};

// Renders with `words` (options, then the player's words) into `wav` in a
// child process of the test's (some cores keep static state from one chip to
// the next, as the library's MAME core does), with no terminal and the final
// screen out of the test's output; returns the wait status.
int render_status(const fs::path& wav, std::vector<std::string> words, const Work& work) {
  words.insert(words.begin(), {"-q", "-o", wav.string()});
  const host::ParsedOptions parsed = host::parse_options(words);
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  host::Options options = parsed.options;
  if (!work.core.empty()) options.opl = work.core;
  options.threads = work.threads;
  options.copy_settled = work.copy_settled;
  options.skip_idle = work.skip_idle;
  std::fflush(nullptr);
  const pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
    dup2(null_in, 0), dup2(null_out, 1);
    if (options.requests)
      _exit(host::run_requests(options, host::read_request_script(*options.requests), pc::ticks_from_seconds(60)));
    _exit(host::run_session(options, pc::ticks_from_seconds(60)));
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return status;
}

void render(const fs::path& wav, std::vector<std::string> words, bool threads, bool copy_settled = true,
            const std::string& core = "") {
  const int status = render_status(wav, std::move(words), Work{threads, copy_settled, true, core});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "render status " << status;
}

// Renders `song` of the examples with `core`, the volume keys pressed.
void render(const fs::path& wav, const std::string& song, const std::string& core, bool threads) {
  render(wav, {"--duration", "6", "--keys", "1.5:- 2.5:- 4:+", "--dir", KORVUN_SOURCE_DIR "/examples", song}, threads,
         true, core);
}

class RenderIdentity : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(RenderIdentity, ThreadedTwiceAndUnthreadedGiveTheSameBytes) {
  const auto& [song, core] = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvun-identity-" + std::to_string(getpid()) + "-" + core);
  fs::create_directories(dir);
  render(dir / "a.wav", song, core, true);
  render(dir / "b.wav", song, core, true);
  render(dir / "c.wav", song, core, false);
  const std::string a = slurp(dir / "a.wav"), b = slurp(dir / "b.wav"), c = slurp(dir / "c.wav");
  if (a == b && a == c) fs::remove_all(dir);
  // At least a second of 48 kHz stereo (DEMO.VOC is short), and not silence.
  ASSERT_GT(a.size(), size_t(48000 * 4));
  EXPECT_NE(a.substr(44).find_first_not_of('\0'), std::string::npos);
  EXPECT_TRUE(a == b) << "two threaded runs differ";
  EXPECT_TRUE(a == c) << "the threaded run differs from the unthreaded one";
}

// The request scripts of the examples (MIDI through the MPU-401, the sample
// mixer's two sounds through the DSP) and DEMO.MID on the FM chip, from a
// script: rendered on the threads of a player's render, twice, and on one.
class RequestsIdentity : public ::testing::TestWithParam<std::string> {};

TEST_P(RequestsIdentity, ThreadedTwiceAndUnthreadedGiveTheSameBytes) {
  const fs::path dir = fs::temp_directory_path() / ("korvun-requests-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path script = fs::path(KORVUN_SOURCE_DIR) / "examples/requests" / GetParam();
  if (GetParam() == "fm.req") {
    script = dir / "fm.req";
    std::ofstream(script) << "0.0 seq_play_midi image=load(\"C:DEMO.MID\")\nuntil seq_is_playing == 0\n";
  }
  const std::vector<std::string> words = {"--duration", "8", "--dir", KORVUN_SOURCE_DIR "/examples", "--requests",
                                          script.string()};
  Work threads, one;
  one.threads = false;
  for (const char* wav : {"a.wav", "b.wav"}) EXPECT_EQ(render_status(dir / wav, words, threads), 0);
  EXPECT_EQ(render_status(dir / "c.wav", words, one), 0);
  const std::string a = slurp(dir / "a.wav"), b = slurp(dir / "b.wav"), c = slurp(dir / "c.wav");
  fs::remove_all(dir);
  ASSERT_GT(a.size(), size_t(48000 * 4 * 7));
  EXPECT_NE(a.substr(44).find_first_not_of('\0'), std::string::npos);
  EXPECT_TRUE(a == b) << "two threaded runs differ";
  EXPECT_TRUE(a == c) << "the threaded run differs from the one on one thread";
}

INSTANTIATE_TEST_SUITE_P(Scripts, RequestsIdentity, ::testing::Values("midi_to_mpu.req", "mix_samples.req", "fm.req"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

class NukedLoopIdentity : public ::testing::TestWithParam<std::string> {};

TEST_P(NukedLoopIdentity, RendersTheBytesOfTheLibrarysLoop) {
  const std::string song = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvun-nuked-loop-" + std::to_string(getpid()));
  fs::create_directories(dir);
  render(dir / "own.wav", song, "nuked", true);
  render(dir / "library.wav", song, pc::kLibraryNuked, false);
  const std::string own = slurp(dir / "own.wav"), library = slurp(dir / "library.wav");
  if (own == library) fs::remove_all(dir);
  ASSERT_GT(own.size(), size_t(48000 * 4));
  EXPECT_NE(own.substr(44).find_first_not_of('\0'), std::string::npos);
  EXPECT_TRUE(own == library) << "the renders differ";
}

INSTANTIATE_TEST_SUITE_P(Songs, NukedLoopIdentity, ::testing::Values("DEMO.CMF", "DEMO.MID", "DEMO.VOC"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(EveryCore, RenderIdentity,
                         ::testing::Combine(::testing::Values("DEMO.CMF", "DEMO.MID", "DEMO.VOC"),
                                            ::testing::ValuesIn(pc::opl2_core_names())),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

}  // namespace

namespace {

// Half a second of a 440 Hz tone at the DSP's 8-bit rate of time constant A5h.
std::string tone() {
  std::string data;
  for (int i = 0; i < 5495; ++i) data += char(128 + int(100 * std::sin(2 * M_PI * 440 * i / 10989.0)));
  return test_support::voc_sound(0xA5, data);
}

class SettledCopies : public ::testing::TestWithParam<std::string> {};

// The examples, and a VOC of a tone, 40 seconds of silence blocks (the
// coupling settles some 29 seconds into them, on a denormal) and the tone
// again, which starts from the state the copies left.
TEST_P(SettledCopies, CopyingTheFramesOrWorkingThemOutGivesTheSameBytes) {
  const std::string& song = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvun-settled-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> words;
  if (song == "SILENCE.VOC") {
    std::string voc = test_support::voc_header() + tone();
    for (int i = 0; i < 4; ++i) voc += test_support::voc_silence(40000 - 1, 6);  // 10 s each, at 250 us
    voc += tone() + test_support::voc_terminator();
    std::ofstream(dir / song, std::ios::binary) << voc;
    words = {"--duration", "45", "--dir", dir.string(), song};
  } else {
    words = {"--duration", "6", "--keys", "1.5:- 2.5:- 4:+", "--dir", KORVUN_SOURCE_DIR "/examples", song};
  }
  render(dir / "copying.wav", words, true, true);
  render(dir / "working.wav", words, true, false);
  const std::string copying = slurp(dir / "copying.wav"), working = slurp(dir / "working.wav");
  fs::remove_all(dir);
  ASSERT_GT(copying.size(), size_t(48000 * 4));
  EXPECT_NE(copying.substr(44).find_first_not_of('\0'), std::string::npos);
  if (song == "SILENCE.VOC") {
    // The whole file played, the tone after the silence too.
    EXPECT_GT(copying.size(), size_t(48000 * 4 * 40.5));
    EXPECT_NE(copying.substr(copying.size() - 48000 * 4 * 3 / 4).find_first_not_of('\0'), std::string::npos);
  }
  EXPECT_TRUE(copying == working) << "copying the settled frames changed the render";
}

INSTANTIATE_TEST_SUITE_P(Renders, SettledCopies,
                         ::testing::Values("SILENCE.VOC", "DEMO.VOC", "DEMO.WAV", "DEMO.CMF", "DEMO.MID"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

// Every file of the corpus the player plays (CMF, MID, VOC, WAV), and the
// examples, each up to 20 s: the idle devices and silent streams skipped or
// everything worked out, the same bytes and the same exit status.
std::vector<std::string> idle_songs() {
  std::vector<std::string> songs = {KORVUN_SOURCE_DIR "/examples/DEMO.CMF", KORVUN_SOURCE_DIR "/examples/DEMO.MID",
                                    KORVUN_SOURCE_DIR "/examples/DEMO.VOC", KORVUN_SOURCE_DIR "/examples/DEMO.WAV"};
  std::error_code ec;
  for (const char* folder : {"cmf", "mid", "voc", "wav"})
    for (const auto& e : fs::directory_iterator(test_support::corpus_dir() / folder, ec)) songs.push_back(e.path());
  std::sort(songs.begin() + 4, songs.end());
  return songs;
}

class IdleShortcuts : public ::testing::TestWithParam<std::string> {};

TEST_P(IdleShortcuts, SkippingTheIdleOrWorkingEverythingOutGivesTheSameBytes) {
  const fs::path song = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvun-idle-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<std::string> words = {"--duration", "20", "--dir", song.parent_path().string(),
                                          song.filename().string()};
  Work skipping, working;
  working.skip_idle = false;
  const int a = render_status(dir / "skipping.wav", words, skipping);
  const int b = render_status(dir / "working.wav", words, working);
  const std::string skipped = slurp(dir / "skipping.wav"), worked = slurp(dir / "working.wav");
  fs::remove_all(dir);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(skipped == worked) << "skipping the idle changed the render";
}

INSTANTIATE_TEST_SUITE_P(Songs, IdleShortcuts, ::testing::ValuesIn(idle_songs()), [](const auto& info) {
  std::string name = fs::path(info.param).parent_path().filename().string() + "_" +
                     fs::path(info.param).filename().string();
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace
