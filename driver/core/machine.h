// The machine interface: everything the system's own code (player, binding,
// driver, runtime) may do to the PC it runs on. On the emulated PC these are
// bound to the device models by host/machine; on DOS they are the CPU's own
// instructions and the C runtime. Nothing under player/ or driver/ reaches the
// machine any other way.
//
// Three layers, from the bottom:
//   1. primitive operations: ports, flags, the vector table, software
//      interrupts and far calls, the stack, far memory, the program's static
//      data;
//   2. DOS, BIOS and XMS services, each a thin wrapper of an `int` or far call
//      (driver/core/services.cpp);
//   3. the runtime library the player uses (runtime/).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// 1. Primitive operations

// A real-mode far address: linear = seg * 16 + off.
struct FarAddr {
  uint16_t off;
  uint16_t seg;
};
inline bool far_is_null(FarAddr a) { return a.off == 0 && a.seg == 0; }
inline uint32_t far_linear(FarAddr a) { return ((uint32_t(a.seg) << 4) + a.off) & 0xFFFFFu; }
constexpr FarAddr FAR_NULL = {0, 0};
// The far address `n` bytes past `a`, in the form whose offset is below 16
// (past the top of the 1 MiB it wraps to its bottom).
inline FarAddr far_advance(FarAddr a, uint32_t n) {
  const uint32_t linear = (uint32_t(a.seg) << 4) + a.off + n;
  return FarAddr{uint16_t(linear & 15), uint16_t(linear >> 4)};
}

constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_INTERRUPT = 0x0200;
constexpr uint16_t FLAG_DIRECTION = 0x0400;

// The register image a routine receives and gives back. For a routine entered
// through an interrupt, `flags` is the image that its iret restores.
struct Regs {
  uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags;
};
inline uint8_t reg_hi(uint16_t r) { return uint8_t(r >> 8); }
inline uint8_t reg_lo(uint16_t r) { return uint8_t(r); }
inline uint16_t reg_make(uint8_t hi, uint8_t lo) { return uint16_t((hi << 8) | lo); }

// A routine of the program that is entered through the vector table or by a
// far call (an interrupt handler, the driver's direct entries).
using NativeRoutine = void (*)(Regs&);

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
// Reads `port` `count` times and drops what it reads: a wait as long as the
// bus takes for those reads, whatever the processor's speed (a chip's
// settling time after a write). Each read is an access of its own, as
// port_in's.
void port_in_repeat(uint16_t port, uint16_t count);

void cpu_cli();
void cpu_sti();
uint16_t cpu_flags();                 // pushf
void cpu_set_flags(uint16_t flags);  // popf
// sti; hlt: enables interrupts and waits until the next one has been taken,
// so that a main line that polls waits for the machine between its polls
// rather than keep interrupts disabled in one request after another.
// Interrupts stay enabled.
void cpu_wait_interrupt();

FarAddr vector_get(uint8_t n);  // reads entry n of the table at 0000:0000
void vector_set(uint8_t n, FarAddr handler);

// The far address at which `routine` can be reached.
FarAddr routine_address(NativeRoutine routine);
// int n, with the register image in and out.
void soft_int(uint8_t n, Regs& r);
// pushf; call far: calls an interrupt handler the way its own interrupt would.
void call_interrupt_handler(FarAddr handler, Regs& r);
// call far.
void call_far(FarAddr routine, Regs& r);

// Runs `routine` on the stack whose top is `top` (SS:SP = top), then goes on
// on the stack that was in use before. The routine finds interrupts as the
// caller left them and must leave them so; a caller that is an interrupt
// handler calls this with interrupts disabled.
void run_on_stack(FarAddr top, void (*routine)());

// Far memory. The program's own records (static_area below) are the only
// memory it reaches through C++ pointers; every other byte (the PSP, far heap
// blocks, file images, a client's buffers, DOS's structures) is read and
// written through these accessors, as a real-mode program reaches memory
// outside its data segment through a segment register.
//
// An access or copy of n bytes at `a` covers the n consecutive linear
// addresses from far_linear(a), so a walk never wraps within a segment: the
// byte after seg:FFFFh is (seg + 1000h):0000h, the address far_advance gives,
// and only the top of the 1 MiB wraps to its bottom. Words are little-endian,
// the low byte at `a`. A copy moves its bytes one by one from the lowest
// address up, as rep movsb does with the direction flag clear, so a copy onto
// an overlapping higher address repeats bytes.
//
// Each byte or word access takes the time of one memory access, a copy that
// of one access per byte.
uint8_t far_read8(FarAddr a);
void far_write8(FarAddr a, uint8_t value);
uint16_t far_read16(FarAddr a);
void far_write16(FarAddr a, uint16_t value);
// Far memory to far memory.
void far_copy(FarAddr to, FarAddr from, uint16_t count);
// Far memory into one of the program's own records, and back out.
void far_read(FarAddr from, void* to, uint16_t count);
void far_write(FarAddr to, const void* from, uint16_t count);

// The far address of a byte of the program's own records, for a DOS call, a
// DMA transfer or a request that names one of its buffers.
FarAddr far_addr(const void* p);

// The static data of the three parts of the program, placed by the start-up
// inside conventional memory at the program's segment.
enum class StaticArea : uint8_t { runtime, player, driver };
void* static_area(StaticArea area);

// ---------------------------------------------------------------------------
// 2. DOS, BIOS and XMS services. Every DOS wrapper returns 0 on success or the
// DOS error code that came back with the carry flag.

constexpr uint8_t DOS_OPEN_READ = 0x00;
constexpr uint8_t DOS_OPEN_WRITE = 0x01;
constexpr uint8_t DOS_OPEN_READ_WRITE = 0x02;
constexpr uint8_t DOS_SEEK_SET = 0x00;
constexpr uint8_t DOS_SEEK_CUR = 0x01;
constexpr uint8_t DOS_SEEK_END = 0x02;

uint16_t dos_open(FarAddr name, uint8_t mode, uint16_t* handle);                // 3Dh
uint16_t dos_create(FarAddr name, uint16_t attributes, uint16_t* handle);       // 3Ch
uint16_t dos_close(uint16_t handle);                                            // 3Eh
uint16_t dos_read(uint16_t handle, FarAddr buffer, uint16_t count, uint16_t* done);   // 3Fh
uint16_t dos_write(uint16_t handle, FarAddr buffer, uint16_t count, uint16_t* done);  // 40h
uint16_t dos_seek(uint16_t handle, uint8_t whence, int32_t distance, uint32_t* position);  // 42h
bool dos_key_waiting();  // 0Bh
uint8_t dos_read_key();  // 07h: waits; an extended key gives 0, then its scan code
void dos_set_dta(FarAddr dta);  // 1Ah
FarAddr dos_get_dta();          // 2Fh
uint16_t dos_find_first(FarAddr pattern, uint16_t attributes);  // 4Eh, into the DTA
uint16_t dos_find_next();                                       // 4Fh
uint16_t dos_alloc(uint16_t paragraphs, uint16_t* segment);     // 48h
uint16_t dos_free(uint16_t segment);                            // 49h
uint16_t dos_resize(uint16_t segment, uint16_t paragraphs);     // 4Ah
// 52h: the segment of the first memory control block of DOS's arena (the
// word before the list of lists that ES:BX points at).
uint16_t dos_first_mcb();
[[noreturn]] void dos_exit(uint8_t status);                     // 4Ch

// The 43-byte record that find-first and find-next fill at the DTA.
struct DosFindRecord {
  uint8_t reserved[21];
  uint8_t attribute;
  uint8_t time[2];  // little-endian words, as DOS lays them out
  uint8_t date[2];
  uint8_t size[4];
  char name[13];
};
inline uint32_t find_record_size(const DosFindRecord& f) {
  return f.size[0] | (uint32_t(f.size[1]) << 8) | (uint32_t(f.size[2]) << 16) | (uint32_t(f.size[3]) << 24);
}
static_assert(sizeof(DosFindRecord) == 43, "the DOS search record is 43 bytes");

constexpr uint8_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_LABEL = 0x08;
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;

// BIOS time of day (int 1Ah, AH = 00h): ticks since midnight, about 18.2 a second.
uint32_t bios_tick_count();

// XMS: the driver's entry point after int 2Fh 4300h/4310h, or FAR_NULL if none
// is installed. Calls go through call_far with the function in AH.
FarAddr xms_entry_point();

// ---------------------------------------------------------------------------
// 3. The runtime library (runtime/).

void rt_clrscr();                          // clear the screen in the current attribute, cursor home
void rt_textcolor(uint8_t colour);         // attribute = (attribute AND 70h) OR (colour AND 8Fh)
int rt_printf(const char* format, ...);    // %d %u %ld %lu %x %X %lx %02x %s %c %%, widths and '0'
bool rt_kbhit();                           // DOS console status
uint8_t rt_getch();                        // DOS console input without echo
FarAddr rt_farmalloc(uint32_t bytes);      // FAR_NULL if there is no memory
void rt_farfree(FarAddr block);
// Find-first with the runtime's own search record; 0 when found, -1 otherwise.
int rt_findfirst(const char* pattern, DosFindRecord* record, uint16_t attributes);
[[noreturn]] void rt_exit(int status);

// The program's main routine, called by the runtime's start-up with the DOS
// command tail split into words (word 0 is the program's name).
int program_main(int argc, char** argv);
// The start-up itself: entered by DOS with the program's PSP in DS and ES.
void rt_start(Regs& r);
