// The emulated PC inside a korvun::Machine, for korvun's own command (its
// --midi-out file listens to the MPU-401, and is kept out of DOS), and the
// check of a sound file before any output is cut: host code only, never a
// client's.
#pragma once

#include "host/api/machine_impl.h"

namespace korvun {

struct MachineAccess {
  static pc::Pc& pc(Machine& machine) { return *machine.impl_->pc; }
  // A render to a file on the threads korvun's player renders on: the
  // OPL2's synthesis (from its first key-on) and the mixing and
  // writing of the sound file (from the next Machine::sound_to_file).
  static void render_on_threads(Machine& machine) {
    if (machine.impl_->pc->has_opl()) machine.impl_->pc->opl().use_synthesis_thread();
    machine.impl_->tap->use_threads();
  }
  // Whether Machine::sound_to_file would make the file (`error` says why
  // not), with nothing on the disk touched: for a run to be refused before
  // any of its outputs is cut.
  static bool sound_file_fits(const std::string& path, unsigned rate, double most_seconds, std::string& error);
};

}  // namespace korvun
