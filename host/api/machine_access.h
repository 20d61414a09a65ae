// The emulated PC inside a korvun::Machine, for korvun's own command (its
// --midi-out file listens to the MPU-401, and is kept out of DOS; its run
// ends at the first write the sound file refuses), the check of a sound
// file before any output is cut, and the end of its client program, whose
// fault the command reports: host code only, never a client's.
#pragma once

#include <cerrno>

#include "host/api/machine_impl.h"
#include "host/audio/sink.h"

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
  static bool sound_file_fits(const host::SoundFileSpec& file, unsigned rate, double most_seconds, std::string& error);
  // The sound from now on into `file` on `fd` (opened for it, and kept out
  // of DOS by the caller), as Machine::sound_to_file puts it into a file.
  static void sound_to_fd(Machine& machine, int fd, const host::SoundFileSpec& file, unsigned rate,
                          double most_seconds);
  static void set_gain(Machine& machine, float gain) { machine.impl_->tap->set_gain(gain); }
  // The reader of the stream the sound went to closed it.
  static bool sound_reader_gone(const Machine& machine) { return machine.impl_->tap->last_failure() == EPIPE; }
  static bool sound_failed(const Machine& machine) { return machine.impl_->tap->failed(); }
  // Ends the client program now (the destructor would, silently); throws
  // Fault when DOS finds its memory overwritten.
  static void end_program(Machine& machine) { machine.impl_->end_program(); }
};

}  // namespace korvun
