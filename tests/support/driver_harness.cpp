#include "tests/support/driver_harness.h"

#include <cstring>

#include "driver/core/core.h"
#include "host/machine/program.h"
#include "tests/support/far_memory.h"

namespace test_support {

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;
FarAddr g_bios_timer{};
FarAddr g_driver_tick{};

// Each probe hands a copy of the registers on: the call pushes the flags of
// the moment into the image it is given, and the probe's own iret must pop
// the flags of the interrupted program.
void system_probe(Regs& r) {
  ++TimerProbes::system_calls;
  Regs passed = r;
  call_interrupt_handler(g_bios_timer, passed);
}

void tick_probe(Regs& r) {
  ++TimerProbes::ticks;
  Regs passed = r;
  call_interrupt_handler(g_driver_tick, passed);
}

}  // namespace

uint64_t TimerProbes::system_calls = 0;
uint64_t TimerProbes::ticks = 0;

void TimerProbes::place_system_probe() {
  system_calls = 0;
  g_bios_timer = vector_get(TIMER_VECTOR);
  vector_set(TIMER_VECTOR, routine_address(&system_probe));
}

void TimerProbes::place_tick_probe() {
  ticks = 0;
  g_driver_tick = vector_get(TIMER_VECTOR);
  vector_set(TIMER_VECTOR, routine_address(&tick_probe));
}

void TimerProbes::remove_tick_probe() { vector_set(TIMER_VECTOR, g_driver_tick); }

DriverHarness::DriverHarness(const pc::PcConfig& config) : dos_(config) {
  TimerProbes::system_calls = 0;
  TimerProbes::ticks = 0;
  dos_.load("");
}

DriverHarness::~DriverHarness() = default;

void DriverHarness::run(const std::function<void()>& body) { dos_.program().call(body); }

Regs DriverHarness::request(uint8_t fn, uint8_t al, uint16_t bx, uint16_t dx, uint16_t di) {
  Regs r{};
  r.ax = reg_make(fn, al);
  r.bx = bx;
  r.cx = 0xC0C0;
  r.dx = dx;
  r.si = 0x5151;
  r.di = di;
  r.bp = 0xB0B0;
  r.ds = 0xD5D5;
  r.es = 0xE5E5;
  soft_int(0x63, r);
  return r;
}

bool DriverHarness::next_tick() {
  const uint64_t ticks_before = TimerProbes::ticks;
  const uint64_t system_before = TimerProbes::system_calls;
  for (int i = 0; i < 100000 && TimerProbes::ticks == ticks_before; ++i) pc().advance(pc::ticks_from_us(10));
  if (TimerProbes::ticks == ticks_before) throw std::runtime_error("no timer interrupt came");
  return TimerProbes::system_calls != system_before;
}

void DriverHarness::ticks(int n) {
  for (int i = 0; i < n; ++i) next_tick();
}

void DriverHarness::seconds(double s) { pc().advance(pc::ticks_from_seconds(s)); }

FarAddr DriverHarness::dos_block(uint16_t paragraphs) {
  uint16_t segment = 0;
  if (dos_alloc(paragraphs, &segment) != 0) throw std::runtime_error("DOS has no memory for the test");
  return FarAddr{0, segment};
}

void DriverHarness::put_string(FarAddr at, const char* text) { poke(at, std::string(text) + '\0'); }

}  // namespace test_support
