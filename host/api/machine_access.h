// The emulated PC inside a korvun::Machine, for korvun's own command (its
// --midi-out file listens to the MPU-401, and its run ends at the first
// write the sound file refuses): host code only, never a client's.
#pragma once

#include "host/api/machine_impl.h"

namespace korvun {

struct MachineAccess {
  static pc::Pc& pc(Machine& machine) { return *machine.impl_->pc; }
  static bool sound_failed(const Machine& machine) { return machine.impl_->tap->failed(); }
};

}  // namespace korvun
