// The emulated PC inside a korvun::Machine, for korvun's own command (its
// --midi-out file listens to the MPU-401), and the end of its client
// program, whose fault the command reports: host code only, never a
// client's.
#pragma once

#include "host/api/machine_impl.h"

namespace korvun {

struct MachineAccess {
  static pc::Pc& pc(Machine& machine) { return *machine.impl_->pc; }
  // Ends the client program now (the destructor would, silently); throws
  // Fault when DOS finds its memory overwritten.
  static void end_program(Machine& machine) { machine.impl_->end_program(); }
};

}  // namespace korvun
