// How a run ends when the program does not end it by itself:
//
// - a render to a file without --duration presses Esc at kDefaultFileLimit
//   of emulated time, and says so on standard error, so that a looped song
//   never fills the disk; --duration chooses the length instead;
// - SIGINT, SIGTERM or SIGHUP press Esc as Ctrl-C does (stop_signals.h); a
//   second one stops the machine at once;
// - a program that has not ended kGrace after any of these Esc presses (or
//   after --duration's) is stopped where it is.
//
// A stopped machine is left by throwing RunStopped out of its clock; the run
// then finishes its files as after any end. Every file render is therefore
// bounded in emulated time, and the sound file can be chosen for its length.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "pc/clock.h"

namespace pc {
class Pc;
}

namespace host {

constexpr pc::Ticks kDefaultFileLimit = pc::ticks_from_seconds(3600);
constexpr pc::Ticks kGrace = pc::ticks_from_seconds(5);
// How often a watch on the PC's clock looks for signals: the host's own turn.
constexpr pc::Ticks kWatchTurn = pc::ticks_from_ms(5);

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N", for korvun's lines.
std::string signal_name(int sig);

// Thrown out of the machine when it must stop now.
struct RunStopped {};

// The latest emulated time the run can reach, or nullopt when nothing bounds
// it (playing to the device without --duration). `file_limit` stands for
// kDefaultFileLimit.
std::optional<pc::Ticks> last_instant(const Options& options, pc::Ticks file_limit = kDefaultFileLimit);

class RunEnd {
 public:
  RunEnd(pc::Pc& pc, const Options& options, pc::Ticks file_limit = kDefaultFileLimit);
  ~RunEnd();
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

  // Puts the limit and the watch for signals on the PC's clock.
  void start();
  // What korvun did to end the run, one line each, for standard error once
  // the terminal is given back.
  const std::vector<std::string>& notes() const { return notes_; }
  // The machine was stopped (RunStopped) without a signal asking for it.
  bool stopped_unasked() const { return stopped_unasked_; }
  // Called when the machine has been left through RunStopped.
  void note_stopped();

 private:
  void press_esc();
  void watch();
  void set_deadline(pc::Ticks at);

  pc::Pc& pc_;
  std::optional<pc::Ticks> limit_;  // the default file limit, when it applies
  std::optional<pc::Ticks> duration_;
  std::optional<pc::Ticks> deadline_;
  int signals_seen_ = 0;
  bool stopped_unasked_ = false;
  bool stop_asked_ = false;
  std::vector<std::string> notes_;
  pc::Clock::EventId limit_event_ = 0, watch_event_ = 0;
};

}  // namespace host
