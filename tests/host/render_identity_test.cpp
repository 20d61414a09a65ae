// A render to a file is the same bytes run after run, and the same with the
// OPL2's synthesis and the mixing on threads of their own as all on the
// machine's thread, on every OPL core: the threads change when the work is
// done, never what it makes. And the default core's own sample loop renders
// the bytes of the library's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/session.h"
#include "pc/opl2_core.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Renders `song` of the examples with `core` into `wav` in a child process
// of the test's (some cores keep static state from one chip to the next, as
// the library's MAME core does), with no terminal and the final screen out
// of the test's output.
void render(const fs::path& wav, const std::string& song, const std::string& core, bool threads) {
  const host::ParsedOptions parsed =
      host::parse_options({"-q", "-o", wav.string(), "--duration", "6", "--keys", "1.5:- 2.5:- 4:+", "--dir",
                           KORVUN_SOURCE_DIR "/examples", song});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  host::Options options = parsed.options;
  options.opl = core;
  options.threads = threads;
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
    dup2(null_in, 0), dup2(null_out, 1);
    _exit(host::run_session(options, pc::ticks_from_seconds(60)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "render status " << status;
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

INSTANTIATE_TEST_SUITE_P(Songs, NukedLoopIdentity, ::testing::Values("DEMO.CMF", "DEMO.MID"),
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
