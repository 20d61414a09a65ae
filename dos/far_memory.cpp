// Far memory through a segment register. Every access first turns its far
// address into the equal one whose offset is below 16, so that a word or a
// copy of up to 65,535 bytes never runs past the end of the segment it is
// made through (which a 386 would refuse): the byte after seg:FFFFh is the
// one at the next linear address, as the interface wants. Only the top of the
// 1 MiB wraps to its bottom, so a copy that reaches it is split there.
//
// The compiler keeps ES equal to DS for its own string instructions; every
// access here that loads ES or DS puts it back before it ends.
#include "dos/dos.h"

namespace {

constexpr uint32_t ADDRESS_SPACE = 0x100000u;
// The longest piece moved through one pair of segments: with offsets below
// 16 it stays inside both.
constexpr uint32_t MOST_PER_PIECE = 0xFFF0u;

struct Normal {
  uint16_t seg, off;
};
Normal normal(uint32_t linear) { return Normal{uint16_t(linear >> 4), uint16_t(linear & 15)}; }

uint8_t read_byte(uint32_t linear) {
  const Normal n = normal(linear);
  uint8_t value;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%w2), %0\n\tpopw %%es"
               : "=q"(value)
               : "r"(n.seg), "b"(n.off)
               : "memory");
  return value;
}

void write_byte(uint32_t linear, uint8_t value) {
  const Normal n = normal(linear);
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovb %2, %%es:(%w1)\n\tpopw %%es"
               :
               : "r"(n.seg), "b"(n.off), "q"(value)
               : "memory");
}

// Moves `count` bytes upwards from `from` to `to` (linear addresses), in
// pieces that neither segment limit nor the top of the 1 MiB cuts.
void copy_linear(uint32_t to, uint32_t from, uint32_t count) {
  while (count > 0) {
    uint32_t piece = count < MOST_PER_PIECE ? count : MOST_PER_PIECE;
    if (piece > ADDRESS_SPACE - to) piece = ADDRESS_SPACE - to;
    if (piece > ADDRESS_SPACE - from) piece = ADDRESS_SPACE - from;
    const Normal d = normal(to);
    const Normal s = normal(from);
    uint16_t n = uint16_t(piece);
    uint16_t si = s.off;
    uint16_t di = d.off;
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movw %w3, %%es\n\t"
        "movw %w4, %%ds\n\t"
        "rep movsb\n\t"
        "popw %%es\n\t"
        "popw %%ds"
        : "+c"(n), "+S"(si), "+D"(di)
        : "r"(d.seg), "r"(s.seg)
        : "memory");
    to = (to + piece) & (ADDRESS_SPACE - 1);
    from = (from + piece) & (ADDRESS_SPACE - 1);
    count -= piece;
  }
}

}  // namespace

uint8_t far_read8(FarAddr a) { return read_byte(far_linear(a)); }

void far_write8(FarAddr a, uint8_t value) { write_byte(far_linear(a), value); }

uint16_t far_read16(FarAddr a) {
  const uint32_t linear = far_linear(a);
  if (linear == ADDRESS_SPACE - 1)  // its high byte is the bottom of memory
    return uint16_t(read_byte(linear) | (read_byte(0) << 8));
  const Normal n = normal(linear);
  uint16_t value;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%w2), %0\n\tpopw %%es"
               : "=r"(value)
               : "r"(n.seg), "b"(n.off)
               : "memory");
  return value;
}

void far_write16(FarAddr a, uint16_t value) {
  const uint32_t linear = far_linear(a);
  if (linear == ADDRESS_SPACE - 1) {
    write_byte(linear, uint8_t(value));
    write_byte(0, uint8_t(value >> 8));
    return;
  }
  const Normal n = normal(linear);
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %2, %%es:(%w1)\n\tpopw %%es"
               :
               : "r"(n.seg), "b"(n.off), "r"(value)
               : "memory");
}

void far_copy(FarAddr to, FarAddr from, uint16_t count) { copy_linear(far_linear(to), far_linear(from), count); }

void far_read(FarAddr from, void* to, uint16_t count) {
  copy_linear(far_linear(far_addr(to)), far_linear(from), count);
}

void far_write(FarAddr to, const void* from, uint16_t count) {
  copy_linear(far_linear(to), far_linear(far_addr(from)), count);
}

// The program's own bytes are at offsets of its data segment.
FarAddr far_addr(const void* p) { return FarAddr{uint16_t(uintptr_t(p)), dos_data_segment()}; }
