// Planted faults for the 16-bit real-mode check (tools/real_mode): compiled
// once per KORVUN_FAULT_<kind> with the system's 16-bit flags, and each
// object must be refused with its reason (tests real_mode.refuses.<kind>).
// Never part of the system or of the host build.
#include <cstddef>
#include <cstdint>

#include "driver/core/machine.h"

#if defined(KORVUN_FAULT_bswap)
// What a big-endian 32-bit read may turn into.
uint32_t fault_bswap(uint32_t x) { return __builtin_bswap32(x); }
#endif

#if defined(KORVUN_FAULT_newer_instructions)
void fault_newer_instructions() {
  asm volatile("cmpxchg %bx, %cx");
  asm volatile("xadd %ax, %bx");
  asm volatile("cpuid");
  asm volatile("rdtsc");
  asm volatile("invlpg (%bx)");
  asm volatile("wbinvd");
  asm volatile("cmove %bx, %ax");
  asm volatile("fcmove %st(1), %st");
  asm volatile("nopw (%bx)");
  asm volatile("movaps %xmm1, %xmm0");
  asm volatile("movq %mm1, %mm0");
  asm volatile("fld1");
  asm volatile("ud2");
}
#endif

#if defined(KORVUN_FAULT_heap)
extern "C" void* malloc(size_t bytes);
void* fault_heap_malloc() { return malloc(16); }
int* fault_heap_new() { return new int(3); }
void fault_heap_delete(int* p) { delete p; }
#endif

#if defined(KORVUN_FAULT_static_constructor)
struct Counted {
  Counted();
  int n;
};
Counted fault_counted;
#endif

#if defined(KORVUN_FAULT_static_destructor)
struct Closing {
  ~Closing();
  int n;
};
Closing fault_closing;
#endif

#if defined(KORVUN_FAULT_local_static)
int fault_source(int x);
int fault_local_static(int x) {
  static int first = fault_source(x);
  return first;
}
#endif

#if defined(KORVUN_FAULT_division64)
uint64_t fault_udiv64(uint64_t a, uint64_t b) { return a / b; }
int64_t fault_sdiv64(int64_t a, int64_t b) { return a / b; }
#endif

#if defined(KORVUN_FAULT_floating_point)
int fault_scale(int x) { return int(x * 1.5f); }
#endif

#if defined(KORVUN_FAULT_foreign_routine)
extern "C" int puts(const char* text);
uint8_t port_in(int port);  // a private prototype, not the interface's
int fault_foreign() { return puts("x") + port_in(0x388) + port_in(uint16_t(0x389)); }
#endif

#if defined(KORVUN_FAULT_memcmp)
extern "C" int memcmp(const void* a, const void* b, size_t n);
int fault_memcmp(const char* a, const char* b) { return memcmp(a, b, 4); }
#endif
