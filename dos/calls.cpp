// Leaving the program for code outside it, and the stack switch of
// run_on_stack. Every software interrupt goes through the vector table as the
// CPU's int does (flags pushed, IF cleared, far call of the vector's routine,
// which returns with iret), so a vector that leads back into the program
// reaches its entry stub the same way.
#include "dos/dos.h"

namespace {
uint32_t far_target(FarAddr a) { return (uint32_t(a.seg) << 16) | a.off; }
}  // namespace

void soft_int(uint8_t n, Regs& r) {
  dos_far_call(&r, far_target(vector_get(n)), DOS_CALL_PUSH_FLAGS | DOS_CALL_CLEAR_IF);
}

void call_interrupt_handler(FarAddr handler, Regs& r) { dos_far_call(&r, far_target(handler), DOS_CALL_PUSH_FLAGS); }

void call_far(FarAddr routine, Regs& r) { dos_far_call(&r, far_target(routine), 0); }

// The program's stacks all lie in its data segment (SS = DS), so the switch is
// ESP alone. The old ESP goes onto the new stack and comes back from it.
void run_on_stack(FarAddr top, void (*routine)()) {
  const uint32_t sp = dos_offset_of(top);
  asm volatile(
      "movl %%esp, %%ecx\n\t"
      "movl %1, %%esp\n\t"
      "pushl %%ecx\n\t"
      "calll *%0\n\t"
      "popl %%esp"
      :
      : "b"(routine), "S"(sp)
      : "eax", "ecx", "edx", "memory", "cc");
}
