// Conventional memory: 1 MiB addressed as segment:offset with the real-mode
// wrap at 1 MiB (A20 off), plus a guard of 64 KiB past the top so that a host
// pointer made from any far address can walk a whole segment without leaving
// the emulated memory.
#pragma once

#include <cstdint>
#include <memory>

namespace pc {

struct FarAddr {
  uint16_t off = 0;
  uint16_t seg = 0;
  bool operator==(const FarAddr&) const = default;
  uint32_t linear() const { return ((uint32_t(seg) << 4) + off) & 0xFFFFF; }
  bool is_null() const { return off == 0 && seg == 0; }
};

class Memory {
 public:
  static constexpr uint32_t kSize = 0x100000;
  static constexpr uint32_t kGuard = 0x10000;

  Memory();

  uint8_t* bytes() { return bytes_.get(); }
  const uint8_t* bytes() const { return bytes_.get(); }
  uint8_t* at(uint32_t linear) { return bytes_.get() + (linear & (kSize - 1)); }
  uint8_t* at(FarAddr a) { return at(a.linear()); }

  uint8_t read8(uint32_t linear) const { return bytes_[linear & (kSize - 1)]; }
  void write8(uint32_t linear, uint8_t v) { bytes_[linear & (kSize - 1)] = v; }
  uint16_t read16(uint32_t linear) const { return uint16_t(read8(linear) | (read8(linear + 1) << 8)); }
  void write16(uint32_t linear, uint16_t v) {
    write8(linear, uint8_t(v));
    write8(linear + 1, uint8_t(v >> 8));
  }
  uint32_t read32(uint32_t linear) const { return read16(linear) | (uint32_t(read16(linear + 2)) << 16); }
  void write32(uint32_t linear, uint32_t v) {
    write16(linear, uint16_t(v));
    write16(linear + 2, uint16_t(v >> 16));
  }

  // Copies that honour the wrap.
  void read(uint32_t linear, void* dst, uint32_t n) const;
  void write(uint32_t linear, const void* src, uint32_t n);

  // Interrupt vector table entries: offset word, then segment word, at n * 4.
  FarAddr vector(uint8_t n) const { return FarAddr{read16(n * 4u), read16(n * 4u + 2)}; }
  void set_vector(uint8_t n, FarAddr a) {
    write16(n * 4u, a.off);
    write16(n * 4u + 2, a.seg);
  }

  // The linear address of a host pointer into this memory, or -1 if it points elsewhere.
  int64_t linear_of(const void* p) const;

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  // Zeroed by the system as each page is first touched: most of the 1 MiB
  // of a short run never is.
  std::unique_ptr<uint8_t[], Free> bytes_;
};

}  // namespace pc
