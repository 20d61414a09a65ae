// The driver's file layer: one current read source for the whole driver (a
// plain DOS file, a member of an open resource library, or a memory block),
// the requests that open, read and close it, and the operations the rest of
// the driver reads through (digital streaming, the raw-file player, the XMS
// loader).
#pragma once

#include "driver/core/machine.h"
#include "driver/files/file_state.h"

// The equal far address whose offset is below 16, so that an image of up to
// 65,520 bytes can be walked with 16-bit offsets. Every driver function that
// walks an image or buffer does this first.
inline FarAddr normalize_far_ptr(FarAddr a) {
  uint32_t linear = (uint32_t(a.seg) << 4) + a.off;  // up to 10FFEFh, before any wrap
  return FarAddr{uint16_t(linear & 15), uint16_t(linear >> 4)};
}

namespace drv {

// Start-up state: no source, no handle, no library, no memory block.
void file_init();

// The open and read operations as the driver uses them internally. Both
// return false where the request sets the driver's failure indication (the
// carry flag): every failed open; a read of an exhausted file or member, or
// one that DOS refused. A read from a memory block never fails.
//
// Open: `block_size` 0 opens the name at `address` (a plain file, or a member
// of the open library); nonzero makes the memory block at `address` the
// source. `size` receives the new source's size (FFFFFFFFh on failure).
bool file_open_source(FarAddr address, uint16_t block_size, uint32_t& size);
// Read: `result` receives what fn 24 returns in AX (the byte count, 0 at the
// end of the source, or the DOS error code of a failed read).
bool file_read_source(FarAddr destination, uint16_t count, uint16_t& result);
// Closes the open file or library, as fn 25 does (driver removal, fn 37).
void file_close_source();

// Name preparation for fn 20 and fn 23: normalises the address and, in
// counted-string mode, copies the name (at most FILE_NAME_MAX characters)
// into name_buffer as a NUL-terminated string. Returns the name to use.
FarAddr file_prepare_name(FarAddr name);

// Opens the resource library named at `name`; returns what fn 20 returns.
uint16_t file_open_library(FarAddr name);
// Finds the NUL-terminated `name` in the open library's directory and moves
// to the member's data (the by-name open while a library is open).
bool file_find_member(FarAddr name, uint32_t& size);

// The request handlers (register packing: AH function, AL byte argument,
// BX word argument, DX:DI far address).
void lib_open(Regs& r);         // fn 20
void file_open_sized(Regs& r);  // fn 23
void file_read(Regs& r);        // fn 24
void file_close(Regs& r);       // fn 25
void file_read_line(Regs& r);   // fn 26

}  // namespace drv
