// The DOS program (runtime, player and driver) loaded into an emulated PC.
// Constructing a Program binds the machine interface of the system's code to
// that PC: one program runs at a time on the host thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pc/pc.h"

namespace host {

class Program {
 public:
  // Loads the program: its PSP with `command_tail` (the text after the
  // program's name, as DOS passes it), then the static data.
  Program(pc::Pc& pc, const std::string& command_tail);
  // Ends the program as end() does; a fault it meets goes unreported.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the program from its start-up until it exits; returns the exit status.
  int run();

  // Runs `main_line` as the program's main line, as the start-up would after
  // setting up: for tests that drive one part directly. Returns the exit
  // status if the code ended the program through DOS, nullopt if it returned.
  std::optional<int> call(const std::function<void()>& main_line);

  // Ends a program that was loaded but not run, as DOS ends one: its files
  // closed, its memory given back. Throws pc::MachineFault when DOS finds
  // the chain of memory blocks overwritten. A program that ran was ended by
  // DOS already; a second end does nothing.
  void end();

  uint16_t psp() const { return psp_; }
  pc::FarAddr area(int index) const { return areas_[index]; }
  pc::Pc& pc() { return pc_; }

 private:
  pc::Pc& pc_;
  uint16_t psp_ = 0;
  bool ended_ = false;
  pc::FarAddr areas_[3];
};

// The PC that the machine interface is bound to (set by Program), for the
// host's own use.
pc::Pc* bound_pc();

// The stack the program runs on (SS:SP) as the machine interface keeps it:
// what run_on_stack has put in force, for a look from outside the program.
pc::FarAddr current_stack();

}  // namespace host
