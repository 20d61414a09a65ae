// Ports, the flags register and the interrupt vector table: the CPU's own
// instructions.
#include "dos/dos.h"

uint8_t port_in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
  return value;
}

void port_out(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "d"(port)); }

// One string instruction for all the reads (its bytes dropped in a scratch
// area of the data segment), so that the wait is the bus's time and the
// least of the processor's: a slow 386 spends no more on the chip's 76
// settling reads of each write than it must, and the sequencer's tick, which
// runs with interrupts disabled, fits its chords within a tick.
namespace {
constexpr uint16_t SCRATCH_BYTES = 128;
uint8_t g_scratch[SCRATCH_BYTES];
}  // namespace

void port_in_repeat(uint16_t port, uint16_t count) {
  while (count > 0) {
    uint16_t n = count < SCRATCH_BYTES ? count : SCRATCH_BYTES;
    count = uint16_t(count - n);
    void* to = g_scratch;
    asm volatile("rep insb" : "+D"(to), "+c"(n) : "d"(port) : "memory");
  }
}

void cpu_cli() { asm volatile("cli" : : : "memory"); }
void cpu_sti() { asm volatile("sti" : : : "memory"); }
void cpu_wait_interrupt() { asm volatile("sti\n\thlt" : : : "memory"); }

uint16_t cpu_flags() {
  uint16_t flags;
  asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
  return flags;
}

void cpu_set_flags(uint16_t flags) { asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc"); }

// Entry n of the table at 0000:0000, offset word then segment word.
FarAddr vector_get(uint8_t n) {
  const uint16_t at = uint16_t(n * 4);
  return FarAddr{far_read16(FarAddr{at, 0}), far_read16(FarAddr{uint16_t(at + 2), 0})};
}

void vector_set(uint8_t n, FarAddr handler) {
  const uint16_t at = uint16_t(n * 4);
  far_write16(FarAddr{at, 0}, handler.off);
  far_write16(FarAddr{uint16_t(at + 2), 0}, handler.seg);
}
