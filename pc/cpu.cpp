#include "pc/cpu.h"

#include <cstdio>

#include "pc/costs.h"
#include "pc/pc.h"

namespace pc {

namespace {
std::string hex_addr(FarAddr a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", a.seg, a.off);
  return buf;
}
}  // namespace

void Cpu::set_flags(uint16_t f) {
  bool was_enabled = interrupts_enabled();
  flags_ = uint16_t((f & 0x0FD5) | 0x0002);
  if (!was_enabled && interrupts_enabled()) service_interrupts();
}

FarAddr Cpu::add_routine(std::string name, Routine routine) {
  if (next_offset_ == 0) throw MachineFault("the ROM segment is full");
  FarAddr a{next_offset_, kRomSegment};
  next_offset_ = uint16_t(next_offset_ + 2);
  table_.emplace_back(std::move(name), std::move(routine));
  pc_.memory().write8(a.linear(), 0xCF);  // what the bytes there would be: iret
  return a;
}

const std::string& Cpu::routine_name(FarAddr a) const {
  static const std::string none = "?";
  const size_t i = index_of(a);
  return i < table_.size() ? table_[i].first : none;
}

const Routine& Cpu::routine_at(FarAddr a, const char* how) const {
  const size_t i = index_of(a);
  if (i >= table_.size())
    throw MachineFault(std::string("the program ") + how + " " + hex_addr(a) + ", where there is no code");
  return table_[i].second;
}

void Cpu::enter(const Routine& routine, Regs& r) {
  if (nesting_ >= kMaxNesting) throw MachineFault("the stack overflowed: calls and interrupts nested too deep");
  ++nesting_;
  struct Unnest {
    int& n;
    ~Unnest() { --n; }
  } unnest{nesting_};
  routine(r);
}

void Cpu::run_as_interrupt(FarAddr target, Regs& r) { enter(routine_at(target, "jumped through a vector to"), r); }

void Cpu::interrupt(uint8_t vector, Regs& r) {
  pc_.advance(cost::kSoftwareInterrupt);
  r.flags = flags_;
  flags_ = uint16_t(flags_ & ~(kFlagInterrupt | kFlagTrap));
  run_as_interrupt(pc_.memory().vector(vector), r);
  set_flags(r.flags);  // iret
}

void Cpu::call_interrupt_routine(FarAddr target, Regs& r) {
  pc_.advance(cost::kFarCall);
  r.flags = flags_;
  run_as_interrupt(target, r);
  set_flags(r.flags);  // iret
}

void Cpu::call_far(FarAddr target, Regs& r) {
  pc_.advance(cost::kFarCall);
  enter(routine_at(target, "called"), r);
}

void Cpu::service_interrupts() {
  while (interrupts_enabled() && pc_.pic().interrupt_pending()) {
    uint8_t vector = pc_.pic().acknowledge();
    Regs r;
    r.flags = flags_;
    flags_ = uint16_t(flags_ & ~(kFlagInterrupt | kFlagTrap));
    pc_.advance(cost::kInterruptEntry);
    run_as_interrupt(pc_.memory().vector(vector), r);
    flags_ = uint16_t((r.flags & 0x0FD5) | 0x0002);  // iret; the loop takes the next one

  }
}

}  // namespace pc
