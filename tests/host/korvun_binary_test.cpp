// The built `korvun` run as a user would run it without a terminal: standard
// input from /dev/null, output to files. The exit status, standard error and
// the --screen file are what the tests read.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class KorvunBinary : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-run-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "c");
    dir_ = fs::canonical(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Unless `to_device`, the sound goes to a file: a test machine need have no
  // sound device.
  Outcome run(const std::vector<std::string>& args, bool to_device = false) {
    std::vector<std::string> argv_s = {KORVUN_BINARY};
    if (!to_device) argv_s.insert(argv_s.end(), {"-o", (dir_ / "sound.wav").string()});
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, (dir_ / "c").c_str());
    pid_t pid;
    Outcome r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << KORVUN_BINARY;
      return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    // A run that does not end is a failure, not a test that never ends.
    int ws = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &ws, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "korvun did not end: " << testing::PrintToString(args);
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        break;
      }
      usleep(1000);
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  std::vector<std::string> screen_lines() {
    std::vector<std::string> lines;
    std::istringstream in(slurp(dir_ / "screen.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string screen_path() const { return (dir_ / "screen.txt").string(); }
  fs::path dir_;
};

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

TEST_F(KorvunBinary, VersionAndHelp) {
  Outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind(std::string("korvun ") + KORVUN_VERSION + "\n", 0), 0u) << "the first line: " << v.out;
  Outcome h = run({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("Usage: korvun [OPTIONS]", 0), 0u);
}

// The exit statuses of --help, the README's table and the manual page's
// list, as status -> meaning (the manual's first letter lowered, its full stop
// dropped).
std::map<std::string, std::string> statuses(const std::string& text, const std::regex& row) {
  std::map<std::string, std::string> found;
  for (std::sregex_iterator i(text.begin(), text.end(), row), end; i != end; ++i) {
    std::string meaning = (*i)[2];
    meaning[0] = char(std::tolower(static_cast<unsigned char>(meaning[0])));
    if (meaning.back() == '.') meaning.pop_back();
    found[(*i)[1]] = meaning;
  }
  return found;
}

TEST_F(KorvunBinary, HelpReadmeAndManualGiveOneTableOfExitStatuses) {
  const Outcome h = run({"--help"});
  const std::string help = h.out.substr(h.out.find("Exit status:\n"));
  const std::string readme = slurp(fs::path(KORVUN_SOURCE_DIR) / "README.md");
  const std::string manual = slurp(fs::path(KORVUN_SOURCE_DIR) / "man" / "korvun.1");
  const auto from_help = statuses(help, std::regex("\n  ([0-9]+) +([^\n]+)"));
  const auto from_readme = statuses(readme, std::regex("\n\\| ([0-9]+) \\| ([^|\n]+) \\|"));
  const std::string exit_section = manual.substr(manual.find(".SH EXIT STATUS"));
  const auto from_manual =
      statuses(exit_section.substr(0, exit_section.find("\n.SH", 1)), std::regex("\n\\.B ([0-9]+)\n([^\n]+)"));
  EXPECT_EQ(from_help.size(), 4u);
  EXPECT_EQ(from_help.count("2"), 1u);
  EXPECT_EQ(from_readme, from_help);
  EXPECT_EQ(from_manual, from_help);
}

// The option names in a piece of text: -x and --name, as a set.
std::set<std::string> option_names(const std::string& text) {
  static const std::regex name("(?:^|[ `,])(--?[a-z][a-z-]*)");
  std::set<std::string> found;
  for (std::sregex_iterator i(text.begin(), text.end(), name), end; i != end; ++i) found.insert((*i)[1]);
  return found;
}

TEST_F(KorvunBinary, ReadmeOptionTableListsEveryOptionOfHelp) {
  const Outcome h = run({"--help"});
  std::string from_help, from_readme;
  std::istringstream help(h.out.substr(h.out.find("Options:\n")));
  for (std::string line; std::getline(help, line);)
    if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0) from_help += line.substr(0, 25) + "\n";
  std::istringstream readme(slurp(fs::path(KORVUN_SOURCE_DIR) / "README.md"));
  for (std::string line; std::getline(readme, line);)  // a row's first cell: "| `--dir DIR` | ..."
    if (line.rfind("| `-", 0) == 0) from_readme += line.substr(0, line.find(" | ", 2)) + "\n";
  EXPECT_GE(option_names(from_help).size(), 25u);
  EXPECT_EQ(option_names(from_readme), option_names(from_help));
}

TEST_F(KorvunBinary, BadOptionsAreOneLineAndStatus2) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--keys", "soon:esc"}, {"--joystick", "1:x=2", "x.mid"}, {"--sound", "gus", "x.mid"},
           {"--sb-irq", "9"}, {"--duration"}, {"--device="}, {"--list-functions=all"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("korvun: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(KorvunBinary, FilesAndFoldersItCannotUseAreHostFailures) {
  const Outcome screen = run({"--screen", (dir_ / "no" / "such" / "folder.txt").string()});
  EXPECT_EQ(screen.status, 1);
  EXPECT_TRUE(one_line(screen.err)) << screen.err;
  EXPECT_NE(screen.err.find("screen"), std::string::npos) << screen.err;
  const Outcome dir = run({"--dir", (dir_ / "no-such-folder").string(), "SONG.MID"});
  EXPECT_EQ(dir.status, 1);
  EXPECT_TRUE(one_line(dir.err)) << dir.err;
  EXPECT_NE(dir.err.find("no-such-folder"), std::string::npos) << dir.err;
  EXPECT_EQ(dir.out, "");
  const Outcome input = run({"--input", (dir_ / "no-such-sound.wav").string(), "SONG.MID"});
  EXPECT_EQ(input.status, 1);
  EXPECT_TRUE(one_line(input.err)) << input.err;
  EXPECT_NE(input.err.find("no-such-sound.wav"), std::string::npos) << input.err;
  EXPECT_EQ(input.out, "");
}

TEST_F(KorvunBinary, ScreenFileOfThePlayersUsage) {
  const Outcome r = run({"--screen", screen_path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = screen_lines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "         ╔═╤" + [] {
    std::string s;
    for (int i = 0; i < 55; ++i) s += "═";
    return s;
  }() + "╤═╗");
  EXPECT_EQ(lines[1].find("Korvun 1.0"), 9u + 3 * 3 + 22);  // 9 blanks, three 3-byte glyphs, 22 blanks
  EXPECT_EQ(lines[7], "ERROR:  Not enough parameters!");
  EXPECT_EQ(lines[8], "Usage:  KORVUN  [?] filename.ext [bankfile.ibk] [pc] [l]");
  for (const std::string& l : lines) EXPECT_TRUE(l.empty() || l.back() != ' ') << "trailing blank: " << l;
  // Without a terminal the same screen goes to standard output, down to its last row used.
  EXPECT_EQ(r.out.rfind(lines[0] + "\n", 0), 0u);
  EXPECT_TRUE(r.out.ends_with("    [l]              Loop a MID or CMF file continuously.\n"));
}

TEST_F(KorvunBinary, HelpRequestHasNoErrorLine) {
  const Outcome r = run({"--screen", screen_path(), "?"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> lines = screen_lines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[7], "Usage:  KORVUN  [?] filename.ext [bankfile.ibk] [pc] [l]");
}

TEST_F(KorvunBinary, PathWordsReachTheirFiles) {
  fs::create_directories(dir_ / "music");
  fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", dir_ / "music" / "song.mid");
  std::ofstream(dir_ / "music" / "notes.txt") << "not music";
  // A file in another folder is found through its drive and classified by its DOS name.
  Outcome r = run({"--screen", screen_path(), (dir_ / "music" / "notes.txt").string()});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = screen_lines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[7], "ERROR:  Not a valid sound or music file!");
  // A song plays (no terminal: as fast as the machine goes) until its end or Esc.
  r = run({"--duration", "600", "--screen", screen_path(), "../music/song.mid"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(slurp(screen_path()).find("Playing \"SONG.MID\" ... Done."), std::string::npos) << slurp(screen_path());
  // A path that names no file is passed on as it is.
  r = run({"--screen", screen_path(), "../music/nothing.mid"});
  lines = screen_lines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[7], "ERROR:  Invalid filename or file not found!");
}

TEST_F(KorvunBinary, DurationEndsALoopingSong) {
  fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", dir_ / "c" / "LOOP.MID");
  const Outcome r = run({"--duration", "30", "--screen", screen_path(), "LOOP.MID", "l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(slurp(screen_path()).find("Playing \"LOOP.MID\" ..."), std::string::npos) << slurp(screen_path());
}

TEST_F(KorvunBinary, TheSameSongRendersToTheSameBytes) {
  fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", dir_ / "c" / "SONG.MID");
  const std::string a = (dir_ / "a.wav").string(), b = (dir_ / "b.wav").string();
  ASSERT_EQ(run({"-o", a, "--duration", "4", "SONG.MID"}).status, 0);
  ASSERT_EQ(run({"-o", b, "--duration", "4", "SONG.MID"}).status, 0);
  const std::string first = slurp(a), second = slurp(b);
  EXPECT_GT(first.size(), 4u * 48000 * 4) << "four seconds of stereo 16-bit sound";
  EXPECT_TRUE(first == second) << "two renders differ";
}

// An environment variable set for the runs of one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

bool says_nothing_will_be_heard(const std::string& err) {
  return one_line(err) && err.rfind("korvun: no sound device (", 0) == 0 &&
         err.find("nothing will be heard; use --output FILE") != std::string::npos;
}

// Without a sound device the program still runs, at real speed, and korvun
// says so in one line of its own; the status is the program's. The device
// is looked for when the run first hands it sound: a run that ends before
// (the usage screen) says nothing of it.
TEST_F(KorvunBinary, WithoutASoundDeviceTheProgramRunsUnheardAtRealSpeed) {
  fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", dir_ / "c" / "SONG.MID");
  {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    const Outcome help = run({"--screen", screen_path(), "?"}, /*to_device=*/true);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "") << "the run ended before it had sound for a device";
    ASSERT_EQ(screen_lines().size(), 25u);
    EXPECT_EQ(screen_lines()[7], "Usage:  KORVUN  [?] filename.ext [bankfile.ibk] [pc] [l]");

    // A tune takes its emulated time in wall time (the bound is loose: the
    // sound may run a little ahead of the ear).
    const auto start = std::chrono::steady_clock::now();
    const Outcome tune = run({"--duration", "0.5", "--screen", screen_path(), "SONG.MID"}, /*to_device=*/true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(tune.status, 0);
    EXPECT_TRUE(says_nothing_will_be_heard(tune.err)) << tune.err;
    EXPECT_NE(slurp(screen_path()).find("Playing \"SONG.MID\" ..."), std::string::npos) << slurp(screen_path());
    EXPECT_GE(took.count(), 0.4);
  }
  // ALSA failing to open the device prints its own lines unless korvun keeps
  // it quiet: standard error holds korvun's line alone; and nothing at all
  // where the player refuses its command line at once.
  ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  ScopedEnv device("AUDIODEV", "korvun-no-such-pcm");
  const Outcome refused = run({"--screen", screen_path()}, /*to_device=*/true);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.err, "");
  ASSERT_EQ(screen_lines().size(), 25u);
  EXPECT_EQ(screen_lines()[7], "ERROR:  Not enough parameters!");
  const Outcome tune = run({"--duration", "0.1", "--screen", screen_path(), "SONG.MID"}, /*to_device=*/true);
  EXPECT_EQ(tune.status, 0);
  EXPECT_TRUE(says_nothing_will_be_heard(tune.err)) << tune.err;
  EXPECT_NE(slurp(screen_path()).find("Playing \"SONG.MID\" ..."), std::string::npos) << slurp(screen_path());
}

// The sound devices of SDL's disk driver (which writes what it plays to a
// file): --list-devices lists its one device, --device picks it by a part of
// its name, and the run plays there; a name of no device is one line and
// status 1, before any output is cut, for the player and for a script.
TEST_F(KorvunBinary, DeviceChoosesTheSoundDeviceByItsName) {
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const fs::path played = dir_ / "played.raw";
  ScopedEnv file("SDL_DISKAUDIOFILE", played.c_str());
  const Outcome list = run({"--list-devices"}, /*to_device=*/true);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "System audio output device\n");
  EXPECT_EQ(list.err, "");

  const Outcome plays = run({"--device", "AUDIO OUT", "--screen", screen_path(), "?"}, /*to_device=*/true);
  EXPECT_EQ(plays.status, 0) << plays.err;
  EXPECT_EQ(plays.err.find("korvun:"), std::string::npos) << "the device was there: " << plays.err;
  EXPECT_GT(fs::file_size(played), 0u) << "it played on it";
  fs::remove(played);

  std::ofstream(dir_ / "kept.txt") << "kept";
  std::ofstream(dir_ / "kept.req") << "0.0 fm_detect\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--device", "nosuch", "--screen", (dir_ / "kept.txt").string(), "?"},
        std::vector<std::string>{"--device", "nosuch", "--midi-out", (dir_ / "kept.txt").string(), "--requests",
                                 (dir_ / "kept.req").string()}}) {
    const Outcome refused = run(args, /*to_device=*/true);
    EXPECT_EQ(refused.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(refused.err,
              "korvun: option --device: no sound device is called 'nosuch' (the devices: System audio output device)\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(slurp(dir_ / "kept.txt"), "kept") << "no output was cut";
    EXPECT_FALSE(fs::exists(played));
  }
  const Outcome with_file = run({"--device", "audio", "?"});
  EXPECT_EQ(with_file.status, 2);
  EXPECT_EQ(with_file.err, "korvun: --device does not go with --output: a render goes to its file\n");
}

}  // namespace
