#include "pc/worker_thread.h"

#include <pthread.h>

namespace pc {

sigset_t OutsideSignalsBlocked::signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH}) sigaddset(&set, s);
  return set;
}

OutsideSignalsBlocked::OutsideSignalsBlocked() {
  const sigset_t set = signals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

OutsideSignalsBlocked::~OutsideSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

std::thread start_worker_thread(const std::string& name, std::function<void()> body) {
  // A new thread starts with its creator's mask: blocked here, it is never
  // without the block.
  const OutsideSignalsBlocked blocked;
  std::thread thread(std::move(body));
  pthread_setname_np(thread.native_handle(), name.c_str());
  return thread;
}

}  // namespace pc
