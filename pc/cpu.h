// The parts of the 8086 that the program's native code cannot do itself: the
// flags register with its interrupt flag, the interrupt vector table walk of
// `int n` and of hardware interrupts, far calls, and the ROM segment in which
// native routines (the BIOS, DOS, and every handler the program installs)
// have far addresses. A far address that holds no routine is a crash of the
// emulated machine (MachineFault), never a jump into host memory.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/memory.h"

namespace pc {

class Pc;

constexpr uint16_t kFlagCarry = 0x0001;
constexpr uint16_t kFlagZero = 0x0040;
constexpr uint16_t kFlagTrap = 0x0100;
constexpr uint16_t kFlagInterrupt = 0x0200;
constexpr uint16_t kFlagDirection = 0x0400;

// The register image that a routine receives and gives back.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  uint16_t flags = 0x0002;

  uint8_t ah() const { return uint8_t(ax >> 8); }
  uint8_t al() const { return uint8_t(ax); }
  uint8_t bh() const { return uint8_t(bx >> 8); }
  uint8_t bl() const { return uint8_t(bx); }
  uint8_t ch() const { return uint8_t(cx >> 8); }
  uint8_t cl() const { return uint8_t(cx); }
  uint8_t dh() const { return uint8_t(dx >> 8); }
  uint8_t dl() const { return uint8_t(dx); }
  void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
  bool carry() const { return flags & kFlagCarry; }
  void set_carry(bool c) { flags = uint16_t(c ? (flags | kFlagCarry) : (flags & ~kFlagCarry)); }
};

using Routine = std::function<void(Regs&)>;

struct MachineFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Cpu {
 public:
  static constexpr uint16_t kRomSegment = 0xF000;
  static constexpr uint16_t kFirstRoutineOffset = 0x8000;
  static constexpr int kMaxNesting = 48;
  static constexpr uint32_t kFirstRoutineLinear = uint32_t(kRomSegment) * 16 + kFirstRoutineOffset;

  explicit Cpu(Pc& pc) : pc_(pc) {}

  // Flags. sti and a popf that sets IF deliver what is pending at once.
  bool interrupts_enabled() const { return flags_ & kFlagInterrupt; }
  uint16_t flags() const { return flags_; }
  void set_flags(uint16_t f);
  void cli() { set_flags(uint16_t(flags_ & ~kFlagInterrupt)); }
  void sti() { set_flags(uint16_t(flags_ | kFlagInterrupt)); }

  // Places a native routine in the ROM segment and returns its far address.
  FarAddr add_routine(std::string name, Routine routine);
  bool has_routine(FarAddr a) const { return index_of(a) < table_.size(); }
  const std::string& routine_name(FarAddr a) const;

  // int n: the flags are pushed (the routine sees them in r.flags and may
  // change them, as DOS does with the carry), IF and TF are cleared, the
  // routine found through the vector table runs, and iret pops r.flags.
  void interrupt(uint8_t vector, Regs& r);
  // pushf; call far: the routine returns through iret, which pops r.flags.
  void call_interrupt_routine(FarAddr target, Regs& r);
  // call far: the routine returns with retf; IF is whatever the routine left.
  void call_far(FarAddr target, Regs& r);

  // Takes every interrupt the PIC has pending while IF is set.
  void service_interrupts();

  int nesting() const { return nesting_; }
  // After a program ended by unwinding (DOS exit, a fault): no routine is running.
  void reset_after_unwind() {
    nesting_ = 0;
  }

 private:
  // The routine's place in the table, or the table's size if none is at `a`
  // (the routines lie 2 bytes apart from F000:8000, found by their linear
  // address, so every far address that reaches one finds it).
  size_t index_of(FarAddr a) const {
    const uint32_t at = a.linear() - kFirstRoutineLinear;
    return at % 2 == 0 && at / 2 < table_.size() ? at / 2 : table_.size();
  }
  const Routine& routine_at(FarAddr a, const char* how) const;
  // Runs a routine one level deeper; too deep is a stack overflow of the machine.
  void enter(const Routine& routine, Regs& r);
  void run_as_interrupt(FarAddr target, Regs& r);

  Pc& pc_;
  uint16_t flags_ = 0x0002 | kFlagInterrupt;
  std::vector<std::pair<std::string, Routine>> table_;
  uint16_t next_offset_ = kFirstRoutineOffset;
  int nesting_ = 0;
};

}  // namespace pc
