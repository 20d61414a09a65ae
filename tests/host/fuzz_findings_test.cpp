// Every input a fuzz target found a fault with (tests/fixtures/fuzz/, by
// target), played through the built `korvun` as the player meets such a file:
// the run ends by itself or by --duration's Esc, with the program's status,
// and korvun never has to stop the machine. The hostile client's findings
// are no files but clients: each is run again as the client it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fuzz/hostile_client.h"
#include "support/korvun_run.h"

namespace {

namespace fs = std::filesystem;

// The player's words for a finding of each target: a song looped, a bank
// with the example song, a sound file as it is.
std::vector<std::string> words_for(const std::string& target, const fs::path& file) {
  const std::string song = (fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID").string();
  if (target == "midi" || target == "cmf") return {file.string(), "l"};
  if (target == "ibk") return {song, file.string()};
  return {file.string()};
}

const char* const kHostile = "hostile";

TEST(FuzzFindings, EveryFindingPlaysAndEndsAsAnyFileDoes) {
  const fs::path root = fs::path(KORVUN_SOURCE_DIR) / "tests" / "fixtures" / "fuzz";
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("korvun-findings-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  int played = 0;
  for (const auto& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory() || folder.path().filename() == kHostile) continue;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      SCOPED_TRACE(entry.path().string());
      std::vector<std::string> args = {"--duration", "2", "--opl", "mame"};
      for (const std::string& w : words_for(folder.path().filename().string(), entry.path())) args.push_back(w);
      const test_support::Rendered r = test_support::render_with_korvun(args, dir, 60);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err.find("stopped the machine"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("crashed"), std::string::npos) << r.err;
      EXPECT_LE(r.frames.size() / 2, size_t(r.rate) * 21 / 10) << "it ended by --duration at the latest";
      ++played;
    }
  }
  EXPECT_GE(played, 2);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Whatever the client wrote where, its run comes back: the driver went on
// with its garbage, or the emulated machine stopped. A fault of the host
// aborts the test, and the checked build's sanitizers see what it reads.
TEST(FuzzFindings, EveryHostileClientRunsToAnEndOfTheMachine) {
  const fs::path folder = fs::path(KORVUN_SOURCE_DIR) / "tests" / "fixtures" / "fuzz" / kHostile;
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = test_support::slurp(entry.path());
    const fuzz::Machine::End end =
        fuzz::run_hostile_client(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_NE(end, fuzz::Machine::End::time_up) << "the client's steps take less than its time";
    ++replayed;
  }
  EXPECT_GE(replayed, 2);
}

}  // namespace
