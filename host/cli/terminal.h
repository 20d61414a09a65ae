// The user's terminal while korvun draws on it: raw mode (no echo, no line
// editing, no signals from keys, so Ctrl-C arrives as the byte 03h), the
// alternate screen with automatic wrap off, and the way back. The terminal is
// restored on every way out: normal exit, exit(), an uncaught exception,
// SIGQUIT and crash signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL:
// restored, then re-raised with the default action so that the crash is still
// a crash). SIGINT, SIGTERM and SIGHUP end the run through the program
// instead (host/cli/stop_signals.h), which gives the terminal back with
// give_back_now() if it has to die at once. A stop from outside (SIGTSTP)
// gives the terminal back until korvun continues.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class Terminal {
 public:
  // Standard input and output are both terminals.
  static bool interactive();

  // Takes the terminal over; throws HostError if it cannot.
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Gives the terminal back as it was (idempotent).
  void restore();
  // The same for a signal handler: async-signal-safe, the handlers left as
  // they are (the process is about to die).
  static void give_back_now();

  void write(std::string_view text);
  // What the terminal has sent, waiting up to `timeout_us` microseconds for a first byte
  // (0: only what is there already).
  std::string read(int64_t timeout_us);
  // The window changed size, or korvun was continued after a stop: the
  // screen must be drawn anew. Clears the flag.
  bool take_redraw_request();
};

}  // namespace host
