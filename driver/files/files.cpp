// The driver's current read source: opening a plain file or a memory block,
// reading from whichever source is current, reading one text line, closing;
// and the request handlers for functions 23 to 26.
#include "driver/files/files.h"

#include "driver/core/driver_data.h"

namespace drv {
namespace {

DriverFile& file() { return drv_data().file; }

// The current entry describes no data: reads give 0 until the next open.
void clear_entry() {
  LibraryEntry& e = file().entry;
  for (uint8_t& b : e.size) b = 0;
  for (uint8_t& b : e.offset) b = 0;
  e.name[0] = 0;
}

void set_entry(uint32_t size, uint32_t offset) {
  put_le32(file().entry.size, size);
  put_le32(file().entry.offset, offset);
}

bool open_failed(uint32_t& size) {
  clear_entry();
  size = 0xFFFFFFFFu;
  return false;
}

bool open_memory_block(FarAddr block, uint16_t block_size, uint32_t& size) {
  DriverFile& f = file();
  f.memory_source = 1;
  f.memory_block = normalize_far_ptr(block);
  f.memory_position = 0;
  set_entry(block_size, 0);
  size = block_size;
  return true;
}

bool open_plain_file(FarAddr name, uint32_t& size) {
  DriverFile& f = file();
  CoreState& core = drv_data().core;
  if (f.handle != FILE_NO_HANDLE) {
    uint16_t old = f.handle;
    f.handle = FILE_NO_HANDLE;
    uint16_t err = dos_close(old);
    if (err) {
      core.last_dos_error = err;
      return open_failed(size);
    }
  }
  uint16_t handle = FILE_NO_HANDLE;
  uint16_t err = dos_open(name, DOS_OPEN_READ, &handle);
  if (err) {
    core.last_dos_error = err;
    return open_failed(size);
  }
  f.handle = handle;
  uint32_t length = 0;
  if (dos_seek(handle, DOS_SEEK_END, 0, &length) != 0) return open_failed(size);
  set_entry(length, 0);
  uint32_t start = 0;
  if (dos_seek(handle, DOS_SEEK_SET, 0, &start) != 0) return open_failed(size);
  size = length;
  return true;
}

bool read_memory_block(FarAddr destination, uint16_t count, uint16_t& result) {
  DriverFile& f = file();
  uint16_t available = uint16_t(uint16_t(entry_size(f.entry)) - f.memory_position);
  if (count > available) count = available;
  far_copy(destination, far_advance(f.memory_block, f.memory_position), count);
  f.memory_position = uint16_t(f.memory_position + count);
  result = count;
  return true;
}

bool read_file(FarAddr destination, uint16_t count, uint16_t& result) {
  DriverFile& f = file();
  result = 0;
  // No file at all: nothing to read, and DOS is not asked about a handle
  // that names nothing.
  if (f.handle == FILE_NO_HANDLE) return false;
  uint32_t pointer = 0;
  uint16_t err = dos_seek(f.handle, DOS_SEEK_CUR, 0, &pointer);
  if (err) {
    result = err;  // the handle is no good: the read would fail the same way
    return false;
  }
  uint32_t position = pointer - entry_offset(f.entry);
  uint32_t size = entry_size(f.entry);
  if (position >= size) return false;
  uint32_t remaining = size - position;
  if (remaining < 0x10000u && count > remaining) count = uint16_t(remaining);
  uint16_t done = 0;
  err = dos_read(f.handle, destination, count, &done);
  if (err) {
    result = err;
    return false;
  }
  result = done;
  return true;
}

}  // namespace

void file_init() {
  DriverFile& f = file();
  f.handle = FILE_NO_HANDLE;
  f.library_open = 0;
  f.memory_source = 0;
  f.member_count = 0;
  f.memory_position = 0;
  f.memory_block = FAR_NULL;
  clear_entry();
  for (uint8_t& b : f.entry.reserved) b = 0;
  f.name_buffer[0] = 0;
}

FarAddr file_prepare_name(FarAddr name) {
  name = normalize_far_ptr(name);
  if (!drv_data().core.counted_names) return name;
  DriverFile& f = file();
  uint8_t length = far_read8(name);
  if (length > FILE_NAME_MAX) length = FILE_NAME_MAX;
  far_read(far_advance(name, 1), f.name_buffer, length);
  f.name_buffer[length] = 0;
  return far_addr(f.name_buffer);
}

bool file_open_source(FarAddr address, uint16_t block_size, uint32_t& size) {
  if (block_size != 0) return open_memory_block(address, block_size, size);
  file().memory_source = 0;
  FarAddr name = file_prepare_name(address);
  if (file().library_open) {
    if (file_find_member(name, size)) return true;
    return open_failed(size);
  }
  return open_plain_file(name, size);
}

bool file_read_source(FarAddr destination, uint16_t count, uint16_t& result) {
  if (file().memory_source) return read_memory_block(destination, count, result);
  return read_file(destination, count, result);
}

void file_close_source() {
  DriverFile& f = file();
  if (f.handle != FILE_NO_HANDLE) dos_close(f.handle);
  f.library_open = 0;
  f.handle = FILE_NO_HANDLE;
}

void file_open_sized(Regs& r) {
  FarAddr address{r.di, r.dx};
  uint32_t size = 0;
  file_open_source(address, r.bx, size);
  if (r.bx != 0) {
    r.ax = r.bx;  // a memory block: DX keeps what the caller passed
    return;
  }
  r.ax = uint16_t(size);
  r.dx = uint16_t(size >> 16);
}

void file_read(Regs& r) {
  uint16_t result = 0;
  file_read_source(FarAddr{r.di, r.dx}, r.bx, result);
  r.ax = result;
}

void file_close(Regs&) { file_close_source(); }

void file_read_line(Regs& r) {
  FarAddr line{r.di, r.dx};
  uint8_t limit = reg_lo(r.ax);
  uint16_t stored = 0;
  while (stored < limit) {
    uint16_t got = 0;
    // A line ends at the end of the source and at a failed read alike.
    if (!file_read_source(far_advance(line, stored), 1, got) || got != 1) break;
    ++stored;
    if (far_read8(far_advance(line, stored - 1u)) == 0x0A) break;
  }
  far_write8(far_advance(line, stored), 0);
  if (drv_data().core.counted_names) {
    // The line moves up one byte, from its end down, to make room for its length.
    for (uint16_t i = stored; i > 0; --i) far_write8(far_advance(line, i), far_read8(far_advance(line, i - 1u)));
    far_write8(line, uint8_t(stored));
    far_write8(far_advance(line, stored + 1u), 0);
  }
}

}  // namespace drv
