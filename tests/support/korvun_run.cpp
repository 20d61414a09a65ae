#include "support/korvun_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace test_support {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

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

Rendered render_with_korvun(const std::vector<std::string>& args, const std::filesystem::path& dir, int limit_s) {
  const std::filesystem::path wav = dir / "render.wav", err = dir / "render.err";
  std::vector<std::string> argv_s = {KORVUN_BINARY, "-o", wav.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  Rendered r;
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << KORVUN_BINARY;
    return r;
  }
  int ws = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "korvun did not end: " << testing::PrintToString(args);
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      break;
    }
    usleep(2000);
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.err = slurp(err);
  if (!read_wav(wav, r.frames, r.rate)) ADD_FAILURE() << "no 16-bit WAV written";
  return r;
}

}  // namespace test_support
