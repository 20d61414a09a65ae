// The built `korvun` on a terminal (a pseudo-terminal the test holds): the
// screen is drawn in colour on the alternate screen, the terminal is raw while
// the program runs, and every setting is given back at the end.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/korvun_run.h"

namespace {

namespace fs = std::filesystem;

class OnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_row = 30, ws.ws_col = 100;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove(sound_file(), ec);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // The sound goes to a file: a test machine need have no sound device.
  static fs::path sound_file() { return fs::temp_directory_path() / ("korvun-tty-" + std::to_string(getpid()) + ".wav"); }

  // Standard input from /dev/null unless `input_from_terminal`: the live
  // screen is then not drawn, standard output and error still go to the terminal.
  // With `to_device` the sound goes to the default device, of which SDL2
  // finds none.
  void start(const std::vector<std::string>& args, bool input_from_terminal = true, bool to_device = false) {
    std::vector<std::string> argv_s = {KORVUN_BINARY};
    if (!to_device) argv_s.insert(argv_s.end(), {"-o", sound_file().string()});
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // the crash signals below need leave no core file
      setsid();
      // The ending signals at their default actions, as a shell starts a command.
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0), dup2(slave_, 1), dup2(slave_, 2);
      if (to_device) setenv("SDL_AUDIODRIVER", "korvun-no-such-driver", 1);
      if (!input_from_terminal) {
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0) _exit(125);
        close(null);
      }
      close(master_);
      if (chdir(fs::temp_directory_path().c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (std::string& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  // Reads what korvun writes until it exits (bounded, so that a hang fails
  // the test instead of blocking it); returns its exit status.
  int finish(std::string& output, int limit_seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    int status = -1;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) output.append(buf, size_t(n));
        continue;
      }
      int ws;
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        pid_ = -1;
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        // Whatever is still buffered.
        for (pollfd p2{master_, POLLIN, 0}; poll(&p2, 1, 0) > 0 && (p2.revents & POLLIN);) {
          char buf[4096];
          const ssize_t n = read(master_, buf, sizeof buf);
          if (n <= 0) break;
          output.append(buf, size_t(n));
        }
        return status;
      }
    }
    ADD_FAILURE() << "korvun did not end";
    return status;
  }

  // Reads korvun's output until it holds `text` (bounded).
  bool read_until(std::string& output, const std::string& text, int limit_seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        output.append(buf, size_t(n));
      }
    }
    return true;
  }

  void expect_settings_restored() {
    termios after;
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(after.c_cflag, before_.c_cflag);
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  termios before_;
};

// The parts of korvun's output: on the alternate screen, and after it.
struct Parts {
  std::string live, after;
};
Parts split(const std::string& out) {
  const size_t enter = out.find("\x1b[?1049h"), leave = out.find("\x1b[?1049l");
  EXPECT_NE(enter, std::string::npos);
  EXPECT_NE(leave, std::string::npos);
  if (enter == std::string::npos || leave == std::string::npos || leave < enter) return {};
  return {out.substr(enter, leave - enter), out.substr(leave)};
}

bool shows_title(const std::string& s) {
  // The first row of the title box in light blue, its frame in code page 437.
  return s.find("\x1b[0;94;40m         ╔═╤═") != std::string::npos && s.find("Korvun 1.0") != std::string::npos;
}

std::string demo_song() { return std::string(KORVUN_SOURCE_DIR) + "/examples/DEMO.MID"; }

TEST_F(OnTerminal, LeavesTheFinalScreenAndGivesTheTerminalBack) {
  start({});  // the player with no words: title, usage, exit
  std::string out;
  EXPECT_EQ(finish(out), 0);
  expect_settings_restored();
  const Parts p = split(out);
  EXPECT_TRUE(shows_title(p.after));
  EXPECT_NE(p.after.find("Usage:  KORVUN"), std::string::npos);
  // Colours reset, wrap on and the cursor shown before the normal screen.
  EXPECT_NE(out.find("\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"), std::string::npos);
}

// Live without a sound device, which is looked for at the run's first turn
// while the live screen has the terminal: the line that says nothing will
// be heard is said once, when the terminal is given back and ahead of the
// final screen, where it stands when it comes before the screen takes the
// terminal; never on the live screen, which would draw over it and leave
// with it. The usage screen, over before its first turn, says nothing of a
// device.
TEST_F(OnTerminal, NoSoundDeviceIsSaidAheadOfTheFinalScreenNotOnTheLiveOne) {
  start({"--duration", "0.2", demo_song()}, /*input_from_terminal=*/true, /*to_device=*/true);
  std::string out;
  EXPECT_EQ(finish(out), 0);
  expect_settings_restored();
  const Parts p = split(out);
  ASSERT_TRUE(shows_title(p.live));
  const std::string line = "korvun: no sound device (";
  const size_t said = out.find(line);
  ASSERT_NE(said, std::string::npos) << out;
  EXPECT_EQ(out.find(line, said + 1), std::string::npos) << "said once";
  EXPECT_EQ(p.live.find(line), std::string::npos) << "not on the live screen";
  const size_t in_after = p.after.find(line);
  ASSERT_NE(in_after, std::string::npos);
  EXPECT_NE(p.after.find("nothing will be heard; use --output FILE", in_after), std::string::npos);
  EXPECT_LT(in_after, p.after.find("Korvun 1.0")) << "ahead of the final screen";

  out.clear();
  start({"?"}, /*input_from_terminal=*/true, /*to_device=*/true);
  EXPECT_EQ(finish(out), 0);
  const Parts help = split(out);
  EXPECT_NE(help.after.find("Usage:  KORVUN"), std::string::npos);
  EXPECT_EQ(out.find("korvun:"), std::string::npos) << out;
}

TEST_F(OnTerminal, DrawsLiveAndTakesKeysUntilTheProgramEnds) {
  // The song loops until Esc, which only the terminal can give in time.
  start({"--keys", "600:esc", demo_song(), "l"});
  std::string out;
  ASSERT_TRUE(read_until(out, "Playing"));
  ASSERT_EQ(write(master_, "\x03", 1), 1);  // Ctrl-C: presses Esc
  EXPECT_EQ(finish(out), 0);
  expect_settings_restored();
  const Parts p = split(out);
  EXPECT_TRUE(shows_title(p.live));
  EXPECT_TRUE(shows_title(p.after));
}

// SIGINT, SIGTERM and SIGHUP are the user's Ctrl-C: the program ends through
// its own shut-down, the terminal comes back, the sound file is finished,
// and korvun then ends by the signal.
TEST_F(OnTerminal, AnEndingSignalEndsTheRunThroughTheProgramAndFinishesTheFile) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::error_code ec;
    fs::remove(sound_file(), ec);
    start({demo_song(), "l"});
    std::string out;
    ASSERT_TRUE(read_until(out, "Playing"));
    // Some sound made, and more on its way.
    for (int i = 0; i < 3000 && fs::file_size(sound_file(), ec) < 48000 * 4; ++i) usleep(1000);
    kill(pid_, sig);
    EXPECT_EQ(finish(out), 128 + sig);
    expect_settings_restored();
    const Parts p = split(out);
    EXPECT_TRUE(shows_title(p.after)) << "the final screen, as after any run";
    std::smatch m;
    const std::string after = p.after;
    ASSERT_TRUE(std::regex_search(after, m, std::regex("pressed Esc at ([0-9.]+) s of emulated time"))) << after;
    const double pressed = std::stod(m[1]);
    const double by_python = test_support::python_wave_seconds(sound_file());
    EXPECT_GE(by_python, pressed);
    EXPECT_LE(by_python, pressed + 0.1);
    EXPECT_NEAR(by_python, double(fs::file_size(sound_file()) - 44) / (48000 * 4), 0.001);
  }
}

TEST_F(OnTerminal, ACrashSignalStillGivesTheTerminalBack) {
  // Restored, then the default action.
  for (const int sig : {SIGSEGV, SIGABRT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    start({"--keys", "600:esc", demo_song(), "l"});
    std::string out;
    ASSERT_TRUE(read_until(out, "Playing"));
    kill(pid_, sig);
    EXPECT_EQ(finish(out), 128 + sig);
    expect_settings_restored();
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
  }
}

TEST_F(OnTerminal, AStopFromOutsideGivesTheTerminalBackUntilItContinues) {
  start({"--keys", "600:esc", demo_song(), "l"});
  std::string out;
  ASSERT_TRUE(read_until(out, "Playing"));
  termios t;
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));  // raw while it runs

  kill(pid_, SIGTSTP);
  int ws = 0;
  ASSERT_EQ(waitpid(pid_, &ws, WUNTRACED), pid_);
  ASSERT_TRUE(WIFSTOPPED(ws));
  expect_settings_restored();
  ASSERT_TRUE(read_until(out, "\x1b[?1049l"));

  out.clear();
  kill(pid_, SIGCONT);
  ASSERT_TRUE(read_until(out, "\x1b[?1049h"));  // back on its own screen, drawn anew
  ASSERT_TRUE(read_until(out, "Korvun 1.0"));
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  ASSERT_EQ(write(master_, "\x03", 1), 1);
  EXPECT_EQ(finish(out), 0);
  expect_settings_restored();
}

}  // namespace

namespace {

// The progress lines of a render: each begins at the line's start and erases
// the rest of the old one.
std::vector<std::smatch> progress_lines(const std::string& out, const std::regex& line) {
  std::vector<std::smatch> found;
  for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i) found.push_back(*i);
  return found;
}

}  // namespace

TEST_F(OnTerminal, ARenderShowsItsProgressAndASummaryOfWhatTheFileHolds) {
  start({"--duration", "12", demo_song(), "l"}, /*input_from_terminal=*/false);
  std::string out;
  ASSERT_EQ(finish(out), 0) << out;
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "no live screen without a terminal for input";
  const std::string file = sound_file().string();
  const std::regex progress("\r(korvun: ([0-9]+):([0-9]{2}\\.[0-9]{2}) rendered(, [0-9]+\\.[0-9]x real time)? into " +
                            std::regex_replace(file, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") + ")\x1b\\[K");
  const std::vector<std::smatch> lines = progress_lines(out, progress);
  ASSERT_FALSE(lines.empty()) << out;
  double before = -1;
  for (const std::smatch& m : lines) {
    const double at = std::stoi(m[2]) * 60 + std::stod(m[3]);
    EXPECT_GE(at, before) << m[1];
    EXPECT_LE(at, 12.0) << m[1];
    before = at;
  }
  // The line is cleared, and the summary follows on a line of its own.
  std::smatch summary;
  const std::string summary_prefix = "\r\x1b[Kkorvun: " + file + ": ";
  const size_t at = out.find(summary_prefix);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string rest = out.substr(at + summary_prefix.size());
  ASSERT_TRUE(std::regex_search(rest, summary, std::regex("^([0-9]+):([0-9]{2}\\.[0-9]{2}) long, peak (-[0-9]+\\.[0-9]) dBFS\r?\n")))
      << rest.substr(0, 200);
  EXPECT_EQ(rest.find("clipped"), std::string::npos);

  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(sound_file(), frames, rate));
  const double length = double(frames.size() / 2) / rate;
  EXPECT_NEAR(std::stoi(summary[1]) * 60 + std::stod(summary[2]), length, 0.005);
  int most = 0;
  for (int16_t v : frames) most = std::max(most, std::abs(int(v)));
  ASSERT_GT(most, 0);
  EXPECT_NEAR(std::stod(summary[3]), 20 * std::log10(most / 32767.0), 0.051);
}

TEST_F(OnTerminal, ARenderIsQuietWithQuietAndWithoutATerminalForErrors) {
  start({"-q", "--duration", "3", demo_song()}, /*input_from_terminal=*/false);
  std::string out;
  ASSERT_EQ(finish(out), 0) << out;
  EXPECT_EQ(out.find("rendered"), std::string::npos) << out;
  EXPECT_EQ(out.find(" long, "), std::string::npos) << out;

  // Without a terminal at all, standard error holds nothing of it either.
  const fs::path err = fs::temp_directory_path() / ("korvun-tty-err-" + std::to_string(getpid()));
  const pid_t pid = test_support::spawn_korvun({"-o", sound_file().string(), "--duration", "3", demo_song()},
                                               fs::temp_directory_path(), err);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(test_support::wait_for_korvun(pid), 0);
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(err);
  EXPECT_EQ(text, "");
}
