// The driver's single read source: a plain DOS file, a member of an open
// resource library, or a block of the caller's memory read as if it were a
// file. One DriverFile lives in the driver's data area.
#pragma once

#include "driver/core/bytes.h"
#include "driver/core/machine.h"

// The handle value meaning "no DOS file open".
constexpr uint16_t FILE_NO_HANDLE = 0xFFFF;

// Longest name accepted in counted-string mode; name_buffer holds it and a NUL.
constexpr uint16_t FILE_NAME_MAX = 50;

// One directory entry of a resource library, exactly as stored (25 bytes,
// little-endian). The driver's current entry has the same form for every kind
// of source: for a plain file the size is the file's length and the offset 0,
// for a memory block the size is the block's size.
struct LibraryEntry {
  uint8_t size[4];      // member size in bytes
  uint8_t reserved[4];  // never read
  uint8_t offset[4];    // first byte of the member, from the start of the library
  char name[13];        // upper-case, NUL-terminated, at most 12 characters
};
static_assert(sizeof(LibraryEntry) == 25, "a library directory entry is 25 bytes");

constexpr uint16_t LIBRARY_ENTRY_SIZE = 25;
constexpr uint16_t LIBRARY_DIRECTORY_START = 2;  // after the member count word

inline uint32_t entry_size(const LibraryEntry& e) { return drv::le32(e.size); }
inline uint32_t entry_offset(const LibraryEntry& e) { return drv::le32(e.offset); }

struct DriverFile {
  uint16_t handle;           // DOS handle of the open file or library, FILE_NO_HANDLE if none
  uint8_t library_open;      // set while a resource library is open
  uint8_t memory_source;     // set while the current source is a memory block
  uint16_t member_count;     // the count word of the open library
  uint8_t count_word[2];     // the count word as read from the file
  uint16_t memory_position;  // read position within the memory block
  FarAddr memory_block;      // normalised address of the memory block
  LibraryEntry entry;        // the current source: size and data offset
  char name_buffer[FILE_NAME_MAX + 1];  // a counted name, made NUL-terminated
};
