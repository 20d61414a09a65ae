// The threads of a render and of the sound device leave the signals of the
// terminal and of job control to the machine's thread, whose handlers
// (host/cli/stop_signals, host/cli/terminal) keep their state beside its
// code: a signal the kernel gave another thread would run them at the same
// time as it. Each thread's blocked signals are read where the kernel keeps
// them (/proc/self/task/TID/status), so a thread a library starts is judged
// like korvun's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "host/audio/silent_sink.h"
#include "host/audio/sink.h"
#include "host/cli/sound_output.h"
#include "pc/pc.h"

namespace {

constexpr int kOutside[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};

std::set<std::string> threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
  return ids;
}

// The thread's name and its blocked signals, bit N-1 for signal N.
struct ThreadState {
  std::string name;
  uint64_t blocked = 0;
};
ThreadState state_of(const std::string& tid) {
  ThreadState s;
  std::ifstream in("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Name:", 0) == 0) s.name = line.substr(line.find_first_not_of(" \t", 5));
    if (line.rfind("SigBlk:", 0) == 0) s.blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  return s;
}

TEST(Threads, EveryThreadOfARenderAndOfTheDeviceLeavesTheOutsideSignalsToTheMachinesThread) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::set<std::string> before = threads();
  pc::PcConfig config;
  config.sound = true;
  config.synthesis_thread = true;
  pc::Pc pc(config);
  // The OPL2's thread starts with the chip's first key-on.
  pc.out(pc::Opl2::kIndexPort, 0xB0);
  pc.out(pc::Opl2::kDataPort, 0x20);
  host::SoundOutput render(pc, host::open_silent_sink(48000), 48000, false, {}, true);
  std::string error;
  const std::unique_ptr<host::AudioSink> device = host::open_device_sink(48000, error);
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_TRUE(device) << error;

  std::set<std::string> names;
  for (const std::string& tid : threads()) {
    if (before.count(tid)) continue;
    const ThreadState s = state_of(tid);
    names.insert(s.name);
    for (int sig : kOutside) EXPECT_TRUE(s.blocked >> (sig - 1) & 1) << s.name << " takes " << sigabbrev_np(sig);
  }
  // The OPL2's synthesis, the mixing and writing, and SDL's own.
  EXPECT_TRUE(names.count("korvun-opl2") && names.count("korvun-mix")) << names.size() << " threads started";
  EXPECT_GE(names.size(), 3u);
  // The thread that started them takes every one of them, as before.
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  for (int sig : kOutside) EXPECT_FALSE(sigismember(&own, sig)) << sigabbrev_np(sig);
}

}  // namespace
