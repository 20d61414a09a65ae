// Little-endian numbers in bytes: the headers the driver reads from files
// and images, and the records it keeps for DOS and the XMS driver.
#pragma once

#include <cstdint>

namespace drv {

inline uint16_t le16(const uint8_t* b) { return uint16_t(b[0] | (b[1] << 8)); }
inline uint32_t le24(const uint8_t* b) { return le16(b) | (uint32_t(b[2]) << 16); }
inline uint32_t le32(const uint8_t* b) { return le24(b) | (uint32_t(b[3]) << 24); }

inline void put_le16(uint8_t* b, uint16_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* b, uint32_t v) {
  put_le16(b, uint16_t(v));
  put_le16(b + 2, uint16_t(v >> 16));
}

}  // namespace drv
