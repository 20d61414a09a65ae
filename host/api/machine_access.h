// The emulated PC inside a korvun::Machine, for korvun's own command (its
// --midi-out file listens to the MPU-401, and is kept out of DOS; its run
// ends at the first write the sound file refuses), and the check of a sound
// file before any output is cut: host code only, never a client's.
#pragma once

#include "host/api/machine_impl.h"

namespace korvun {

struct MachineAccess {
  static pc::Pc& pc(Machine& machine) { return *machine.impl_->pc; }
  // Whether Machine::sound_to_file would make the file (`error` says why
  // not), with nothing on the disk touched: for a run to be refused before
  // any of its outputs is cut.
  static bool sound_file_fits(const std::string& path, unsigned rate, double most_seconds, std::string& error);
  static bool sound_failed(const Machine& machine) { return machine.impl_->tap->failed(); }
};

}  // namespace korvun
