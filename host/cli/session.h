// One run of korvun: builds the PC, mounts the folders, loads the player with
// its command line, schedules the scripted keys, runs the program (live on a
// terminal, as fast as possible otherwise) and leaves its final screen behind.
#pragma once

#include "host/cli/options.h"
#include "host/cli/run_end.h"

namespace pc {
class Pc;
}

namespace host {

// Runs the program as the options say; returns korvun's exit status (the
// program's own, exit_status::kMachineFault, or kHostFailure when the machine
// had to be stopped). Host failures are thrown as HostError. A render to a
// file without --duration ends at `file_limit` of emulated time
// (host/cli/run_end.h). The caller takes SIGINT, SIGTERM and SIGHUP over
// (host/cli/stop_signals.h) for them to end the run.
int run_session(const Options& options, pc::Ticks file_limit = kDefaultFileLimit);

// Puts the scripted keys (and --duration's Esc) on the PC's clock. Unless
// `keyboard_open`, the keyboard is closed once the last of them is pressed
// (at once if there are none), so that a wait for a key that can never come
// is reported instead of lasting forever.
void schedule_presses(pc::Pc& pc, const Options& options, bool keyboard_open);

}  // namespace host
