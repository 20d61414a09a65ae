#include "pc/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace pc {

void Memory::Free::operator()(uint8_t* p) const { std::free(p); }

Memory::Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize + kGuard, 1))) {
  if (!bytes_) throw std::bad_alloc();
}

void Memory::read(uint32_t linear, void* dst, uint32_t n) const {
  auto* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < n; ++i) d[i] = read8(linear + i);
}

void Memory::write(uint32_t linear, const void* src, uint32_t n) {
  auto* s = static_cast<const uint8_t*>(src);
  for (uint32_t i = 0; i < n; ++i) write8(linear + i, s[i]);
}

int64_t Memory::linear_of(const void* p) const {
  auto* b = static_cast<const uint8_t*>(p);
  if (b < bytes_.get() || b >= bytes_.get() + kSize + kGuard) return -1;
  return b - bytes_.get();
}

}  // namespace pc
