// The machine interface of the system's code, bound to the emulated PC.
#include <cstdarg>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "driver/core/driver_data.h"
#include "driver/core/machine.h"
#include "host/machine/program.h"
#include "pc/costs.h"
#include "pc/pc.h"
#include "player/player_data.h"
#include "runtime/runtime_data.h"

namespace host {
namespace {

pc::Pc* g_pc = nullptr;
void* g_areas[3] = {nullptr, nullptr, nullptr};
pc::FarAddr g_stack{0xFFFE, 0};

pc::Pc& machine() {
  if (!g_pc) throw pc::MachineFault("the program touched the machine while no PC was running it");
  return *g_pc;
}

pc::Regs to_pc(const Regs& r) {
  pc::Regs p;
  p.ax = r.ax, p.bx = r.bx, p.cx = r.cx, p.dx = r.dx, p.si = r.si, p.di = r.di, p.bp = r.bp;
  p.ds = r.ds, p.es = r.es, p.flags = r.flags;
  return p;
}

void from_pc(const pc::Regs& p, Regs& r) {
  r.ax = p.ax, r.bx = p.bx, r.cx = p.cx, r.dx = p.dx, r.si = p.si, r.di = p.di, r.bp = p.bp;
  r.ds = p.ds, r.es = p.es, r.flags = p.flags;
}

pc::FarAddr to_pc(FarAddr a) { return pc::FarAddr{a.off, a.seg}; }
FarAddr from_pc(pc::FarAddr a) { return FarAddr{a.off, a.seg}; }

// Routines are placed in the ROM segment once per PC.
std::unordered_map<pc::Pc*, std::unordered_map<NativeRoutine, pc::FarAddr>> g_routines;

uint16_t paragraphs(size_t bytes) { return uint16_t((bytes + 15) / 16); }

}  // namespace

pc::Pc* bound_pc() { return g_pc; }

pc::FarAddr current_stack() { return g_stack; }

Program::Program(pc::Pc& pc, const std::string& command_tail) : pc_(pc) {
  const uint16_t sizes[3] = {paragraphs(sizeof(RuntimeData)), paragraphs(sizeof(PlayerData)),
                             paragraphs(sizeof(DriverData))};
  psp_ = pc.dos().load_program(command_tail, uint16_t(sizes[0] + sizes[1] + sizes[2]));
  uint16_t seg = uint16_t(psp_ + 0x10);
  for (int i = 0; i < 3; ++i) {
    areas_[i] = pc::FarAddr{0, seg};
    g_areas[i] = pc.memory().at(areas_[i]);
    seg = uint16_t(seg + sizes[i]);
  }
  g_pc = &pc;
}

Program::~Program() {
  try {
    end();
  } catch (const std::exception&) {
    // Whatever the program did to DOS's memory, the machine goes now.
  }
  if (g_pc == &pc_) {
    g_pc = nullptr;
    for (auto& a : g_areas) a = nullptr;
  }
  g_routines.erase(&pc_);
}

int Program::run() {
  pc::FarAddr entry = to_pc(routine_address(&rt_start));
  ended_ = true;  // DOS ends a program it runs, however the run ends
  return pc_.dos().execute(psp_, entry);
}

void Program::end() {
  if (ended_) return;
  ended_ = true;
  pc_.dos().unload_program(psp_);
}

std::optional<int> Program::call(const std::function<void()>& main_line) {
  const uint16_t flags = pc_.cpu().flags();
  try {
    main_line();
  } catch (const pc::ProgramExit& e) {
    // DOS unwound the program from wherever it was: no routine runs any more,
    // and the flags are the main line's again.
    pc_.cpu().reset_after_unwind();
    pc_.cpu().set_flags(flags);
    return e.status;
  }
  return std::nullopt;
}

}  // namespace host

using host::machine;

uint8_t port_in(uint16_t port) { return machine().in(port); }
void port_out(uint16_t port, uint8_t value) { machine().out(port, value); }
void port_in_repeat(uint16_t port, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) machine().in(port);
}

void cpu_cli() {
  machine().cpu().cli();
  machine().advance(pc::cost::kFlagsChange);
}
void cpu_sti() {
  machine().advance(pc::cost::kFlagsChange);
  machine().cpu().sti();
}
uint16_t cpu_flags() { return machine().cpu().flags(); }
void cpu_set_flags(uint16_t flags) {
  machine().advance(pc::cost::kFlagsChange);
  machine().cpu().set_flags(flags);
}

void cpu_wait_interrupt() {
  pc::Pc& m = machine();
  m.advance(pc::cost::kFlagsChange);
  m.cpu().sti();  // one already pending is taken here
  // The halt: time runs on to the machine's next event, which may interrupt;
  // a millisecond at most, should nothing be due.
  const pc::Ticks next = m.clock().next_due(), limit = m.now() + pc::ticks_from_ms(1);
  m.run_until(next < limit ? next : limit);
}

FarAddr vector_get(uint8_t n) {
  machine().advance(2 * pc::cost::kMemoryAccess);
  return host::from_pc(machine().memory().vector(n));
}

void vector_set(uint8_t n, FarAddr handler) {
  machine().memory().set_vector(n, host::to_pc(handler));
  machine().advance(2 * pc::cost::kMemoryAccess);
}

FarAddr routine_address(NativeRoutine routine) {
  pc::Pc& m = machine();
  auto& table = host::g_routines[&m];
  auto it = table.find(routine);
  if (it == table.end()) {
    pc::FarAddr a = m.cpu().add_routine("program routine", [routine](pc::Regs& p) {
      Regs r;
      host::from_pc(p, r);
      routine(r);
      p = host::to_pc(r);
    });
    it = table.emplace(routine, a).first;
  }
  return host::from_pc(it->second);
}

void soft_int(uint8_t n, Regs& r) {
  pc::Regs p = host::to_pc(r);
  machine().cpu().interrupt(n, p);
  host::from_pc(p, r);
}

void call_interrupt_handler(FarAddr handler, Regs& r) {
  pc::Regs p = host::to_pc(r);
  machine().cpu().call_interrupt_routine(host::to_pc(handler), p);
  host::from_pc(p, r);
}

void call_far(FarAddr routine, Regs& r) {
  pc::Regs p = host::to_pc(r);
  machine().cpu().call_far(host::to_pc(routine), p);
  host::from_pc(p, r);
}

void run_on_stack(FarAddr top, void (*routine)()) {
  // The stack the program stands on is kept as its SS:SP value: the routine
  // runs with `top` as the current stack, and the one before comes back
  // however the routine is left.
  struct Restore {
    pc::FarAddr saved;
    ~Restore() { host::g_stack = saved; }
  } restore{host::g_stack};
  host::g_stack = host::to_pc(top);
  routine();
}

uint8_t far_read8(FarAddr a) {
  pc::Pc& m = machine();
  const uint8_t value = m.memory().read8(far_linear(a));
  m.advance(pc::cost::kMemoryAccess);
  return value;
}

void far_write8(FarAddr a, uint8_t value) {
  pc::Pc& m = machine();
  m.memory().write8(far_linear(a), value);
  m.advance(pc::cost::kMemoryAccess);
}

uint16_t far_read16(FarAddr a) {
  pc::Pc& m = machine();
  const uint16_t value = m.memory().read16(far_linear(a));
  m.advance(pc::cost::kMemoryAccess);
  return value;
}

void far_write16(FarAddr a, uint16_t value) {
  pc::Pc& m = machine();
  m.memory().write16(far_linear(a), value);
  m.advance(pc::cost::kMemoryAccess);
}

void far_copy(FarAddr to, FarAddr from, uint16_t count) {
  pc::Pc& m = machine();
  pc::Memory& memory = m.memory();
  const uint32_t source = far_linear(from);
  const uint32_t destination = far_linear(to);
  // Byte by byte upwards: an overlapping copy repeats bytes as rep movsb does.
  for (uint32_t i = 0; i < count; ++i) memory.write8(destination + i, memory.read8(source + i));
  m.advance(count * pc::cost::kMemoryAccess);
}

void far_read(FarAddr from, void* to, uint16_t count) {
  pc::Pc& m = machine();
  m.memory().read(far_linear(from), to, count);
  m.advance(count * pc::cost::kMemoryAccess);
}

void far_write(FarAddr to, const void* from, uint16_t count) {
  pc::Pc& m = machine();
  m.memory().write(far_linear(to), from, count);
  m.advance(count * pc::cost::kMemoryAccess);
}

FarAddr far_addr(const void* p) {
  int64_t linear = machine().memory().linear_of(p);
  if (linear < 0) throw pc::MachineFault("the program passed a far address of memory outside the PC");
  if (linear >= pc::Memory::kSize) return FarAddr{uint16_t(linear - 0xFFFF0), 0xFFFF};
  return FarAddr{uint16_t(linear & 15), uint16_t(linear >> 4)};
}

void* static_area(StaticArea area) {
  void* p = host::g_areas[static_cast<int>(area)];
  if (!p) throw pc::MachineFault("the program's static data is not loaded");
  return p;
}
