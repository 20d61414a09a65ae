// Threads beside the machine's own, and the signals they leave to it.
//
// The kernel hands a signal sent to the process to any one of its threads
// that does not block it. The handlers a program installs for the signals
// of the terminal and of job control (an interrupt, a quit, a polite end, a
// hang-up, a stop, a continue, a resized window) keep their state beside the
// code of the thread that runs the machine, which reads it between two of
// its steps: they must interrupt that thread, never run at the same time on
// another. So every thread started here blocks those signals for its whole
// life, and a library call that may start threads of its own (a sound
// server's, a device's callback thread) is made with them blocked, which
// such threads inherit. The signals a thread's own work raises (a fault, a
// broken pipe, a file grown too large, an abort) are left as they are.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <thread>

namespace pc {

// Blocks the signals from outside in the calling thread while it lives,
// then gives the thread back the mask it had.
class OutsideSignalsBlocked {
 public:
  OutsideSignalsBlocked();
  ~OutsideSignalsBlocked();
  OutsideSignalsBlocked(const OutsideSignalsBlocked&) = delete;
  OutsideSignalsBlocked& operator=(const OutsideSignalsBlocked&) = delete;

  // The signals held off: SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP,
  // SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH.
  static sigset_t signals();

 private:
  sigset_t previous_;
};

// Runs `body` on a thread of its own that blocks the signals from outside
// from its first instruction on, named `name` (15 characters at most) by
// the time this returns, as tools such as top show it.
std::thread start_worker_thread(const std::string& name, std::function<void()> body);

}  // namespace pc
