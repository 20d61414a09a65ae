// `korvun --requests SCRIPT`: the driver alone on a PC built as the options
// say, with C: mounted, taking the script's requests (host/cli/request_script.h)
// at their emulated times through the library API, each result printed on
// standard output as it comes:
//
//   0.100 seq_play_midi(12) image=load("C:DEMO.MID") -> AX=0C00
//   0.200 file_open_sized(23) name="C:DEMO.MID" -> AX=0A60 DX=0000
//
// DX is printed for the functions whose result uses it (and for numbers
// without a function). The sound goes to the device or to --output's file,
// and what the MPU-401 sent to --midi-out's, as in any run. The run ends
// after the last line, at a request that could not be made, or at
// --duration (lines after it are not run; time passes up to it when the
// script is shorter); a render to a file
// without --duration stops at the default file limit, and SIGINT, SIGTERM or
// SIGHUP stop it where it is, its files finished. A request that does not
// come back (the driver's code waiting on what a client wrote over its data)
// is stopped kGrace after the run's end or a signal, or at a second signal;
// the machine runs nothing more.
#pragma once

#include <string>

#include "host/cli/options.h"
#include "host/cli/request_script.h"
#include "host/cli/run_end.h"

namespace host {

// The script in the file `path`, parsed; HostError if it cannot be read.
RequestScript read_request_script(const std::string& path);

// Runs the script; returns korvun's exit status: 0, 1 when a request could
// not be made (a file the script loads that cannot be loaded, no memory
// left: that request is not issued and the run ends there, its files
// finished) or the run or a request was stopped, exit_status::kMachineFault
// when the driver crashed the emulated machine (or DOS found its memory
// blocks overwritten when the client ended). Host failures are thrown as
// HostError.
int run_requests(const Options& options, const RequestScript& script, pc::Ticks file_limit = kDefaultFileLimit);

}  // namespace host
