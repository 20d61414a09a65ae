#include "support/korvun_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

extern char** environ;

namespace test_support {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  for (std::string word; status >> word;)
    if (word == field) {
      long kib = -1;
      status >> kib;
      return kib;
    }
  return -1;
}

int64_t wav_data_at(const std::filesystem::path& p) {
  const std::string s = slurp(p);
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return -1;
  for (size_t at = 12; at + 8 <= s.size();) {
    if (s.compare(at, 4, "data") == 0) return int64_t(at + 8);
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | uint8_t(s[at + 4 + size_t(i)]);
    at += 8 + size_t(length) + (length & 1);
  }
  return -1;
}

bool read_wav(const std::filesystem::path& p, std::vector<int16_t>& frames, int& rate) {
  const std::string s = slurp(p);
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return false;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
  };
  bool pcm16 = false;
  for (size_t at = 12; at + 8 <= s.size();) {
    const uint32_t length = u32(at + 4);
    if (s.compare(at, 4, "fmt ") == 0 && at + 24 <= s.size()) {
      rate = int(u32(at + 12));
      pcm16 = uint8_t(s[at + 8]) == 1 && uint8_t(s[at + 10]) == 2 && uint8_t(s[at + 22]) == 16;
    } else if (s.compare(at, 4, "data") == 0 && pcm16) {
      const size_t n = std::min<size_t>(length, s.size() - at - 8) / 2;
      frames.resize(n);
      std::memcpy(frames.data(), s.data() + at + 8, n * 2);
      return true;
    }
    at += 8 + size_t(length) + (length & 1);
  }
  return false;
}

Heard hear(const std::filesystem::path& file) {
  Heard h;
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (!f) return h;
  h.opened = true;
  h.length = info.frames;
  h.rate = info.samplerate;
  std::vector<short> buf(4096 * size_t(info.channels));
  for (sf_count_t n; (n = sf_readf_short(f, buf.data(), 4096)) > 0;) h.frames += n;
  h.error = sf_error(f);
  sf_close(f);
  return h;
}

double python_wave_seconds(const std::filesystem::path& wav) {
  const std::string command =
      "python3 -c 'import sys, wave\n"
      "try:\n"
      "    w = wave.open(sys.argv[1])\n"
      "    print(w.getnframes() / w.getframerate())\n"
      "except Exception:\n"
      "    print(-1)' '" + wav.string() + "' 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return -2;
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return got ? std::atof(line) : -2;
}

pid_t spawn_korvun(const std::vector<std::string>& args, const std::filesystem::path& dir,
                   const std::filesystem::path& err, int out) {
  std::vector<std::string> argv_s = {KORVUN_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&fa, out, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // A test runner may have left the ending signals ignored or blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << KORVUN_BINARY;
    return -1;
  }
  return pid;
}

int wait_for_korvun(pid_t pid, int limit_s) {
  long peak_kib = 0;
  return wait_for_korvun(pid, std::numeric_limits<long>::max(), peak_kib, limit_s);
}

int wait_for_korvun(pid_t pid, long most_kib, long& peak_kib, int limit_s) {
  int ws = 0;
  struct rusage usage {};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  while (wait4(pid, &ws, WNOHANG, &usage) == 0) {
    const bool too_big = most_kib != std::numeric_limits<long>::max() && status_kib(pid, "VmRSS:") > most_kib;
    if (too_big || std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << (too_big ? "korvun grew past " + std::to_string(most_kib) + " KiB" : "korvun did not end");
      kill(pid, SIGKILL);
      wait4(pid, &ws, 0, &usage);
      break;
    }
    usleep(2000);
  }
  peak_kib = usage.ru_maxrss;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

Rendered render_with_korvun(const std::vector<std::string>& args, const std::filesystem::path& dir, int limit_s) {
  const std::filesystem::path wav = dir / "render.wav", err = dir / "render.err";
  std::vector<std::string> all = {"-o", wav.string()};
  all.insert(all.end(), args.begin(), args.end());
  Rendered r;
  const pid_t pid = spawn_korvun(all, dir, err);
  if (pid < 0) return r;
  r.status = wait_for_korvun(pid, limit_s);
  r.err = slurp(err);
  if (!read_wav(wav, r.frames, r.rate)) ADD_FAILURE() << "no 16-bit WAV written: " << testing::PrintToString(args);
  return r;
}

}  // namespace test_support
