#include "host/cli/stop_signals.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host::stop_signals {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_first = 0;
void (*volatile g_last_resort)() = nullptr;

void default_action(int sig) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void on_signal(int sig) {
  const int saved_errno = errno;
  if (g_first == 0) g_first = sig;
  // The three signals are blocked while this runs, and it runs on the one
  // thread that takes them (every other blocks them: pc/worker_thread.h).
  g_count = g_count + 1;
  if (g_count >= 3) {
    if (g_last_resort) g_last_resort();
    default_action(sig);
  }
  errno = saved_errno;
}

}  // namespace

void install() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) {
    struct sigaction previous;
    // A signal ignored from the start (nohup, a background job) stays ignored.
    if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &sa, nullptr);
  }
}

int received() { return g_count; }
int first() { return g_first; }
void set_last_resort(void (*give_back)()) { g_last_resort = give_back; }

void end_as_received() {
  if (g_first == 0) return;
  std::fflush(nullptr);
  default_action(g_first);
}

}  // namespace host::stop_signals
