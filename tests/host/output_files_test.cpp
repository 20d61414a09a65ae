// An output that is one of the run's inputs, or the other output, is refused
// before anything is written: by device and inode when the file exists, by
// its resolved path when it does not.
#include "host/cli/output_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "host/cli/host_error.h"

namespace host {
namespace {

namespace fs = std::filesystem;

TEST(OutputFiles, AnOutputThatIsAnInputOrTheOtherOutputIsRefused) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("korvun-outputs-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir / "sub");
  const std::string song = (dir / "SONG.MID").string(), bank = (dir / "BANK.IBK").string();
  std::ofstream(song) << "song";
  std::ofstream(bank) << "bank";
  fs::create_symlink(song, dir / "link.mid");
  fs::create_hard_link(bank, dir / "hard.ibk");
  const std::string cwd_before = fs::current_path().string();
  fs::current_path(dir / "sub");

  struct Case {
    std::vector<OutputFile> outputs;
    const char* refused;  // what the line names, or nullptr when accepted
  };
  const Case cases[] = {
      {{{"sound file", song}}, "SONG.MID"},
      {{{"screen file", bank}}, "BANK.IBK"},
      {{{"sound file", "../SONG.MID"}}, "SONG.MID"},                   // relative
      {{{"sound file", (dir / "sub" / ".." / "." / "BANK.IBK").string()}}, "BANK.IBK"},
      {{{"sound file", (dir / "link.mid").string()}}, "SONG.MID"},    // a link to it
      {{{"sound file", (dir / "hard.ibk").string()}}, "BANK.IBK"},    // another name of it
      {{{"sound file", "x.wav"}, {"screen file", "./x.wav"}}, "same file"},  // neither exists yet
      {{{"sound file", "x.wav"}, {"screen file", (dir / "sub" / "x.wav").string()}}, "same file"},
      {{{"sound file", "x.wav"}, {"screen file", "x.txt"}}, nullptr},
      {{{"sound file", (dir / "SONG.WAV").string()}}, nullptr},  // a new file beside the song
      {{{"sound file", (dir / "song.mid.wav").string()}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs.back().path);
    try {
      refuse_overwrites(c.outputs, {song, bank});
      EXPECT_EQ(c.refused, nullptr) << "accepted";
    } catch (const HostError& e) {
      ASSERT_NE(c.refused, nullptr) << e.what();
      EXPECT_EQ(e.status, exit_status::kHostFailure);
      EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("choose another name"), std::string::npos) << e.what();
    }
  }
  fs::current_path(cwd_before);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace host
