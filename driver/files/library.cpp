// Resource libraries: one DOS file holding a member count, a directory of
// 25-byte entries and the members' data. Opening one (fn 20) and finding a
// member by name in its directory.
//
// Library files come from outside, so nothing in them is trusted: a count
// word or a directory entry that cannot be read in full ends the directory
// there, and an entry's name counts only if it ends within its 13 bytes.
#include "driver/core/driver_data.h"
#include "driver/files/files.h"

namespace drv {
namespace {

DriverFile& file() { return drv_data().file; }

// ASCII a to z become A to Z, in place, up to the NUL (within the segment).
void upper_case(FarAddr name) {
  for (uint32_t i = 0; i < 0x10000u; ++i) {
    const FarAddr at = far_advance(name, i);
    const uint8_t c = far_read8(at);
    if (c == 0) return;
    if (c >= 'a' && c <= 'z') far_write8(at, uint8_t(c - 'a' + 'A'));
  }
}

// Byte-for-byte comparison up to the stored name's NUL; the requested name
// must end at the same place. A stored name without a NUL matches nothing.
bool entry_name_matches(const LibraryEntry& entry, FarAddr name) {
  for (uint16_t i = 0; i < sizeof entry.name; ++i) {
    uint8_t stored = uint8_t(entry.name[i]);
    if (stored != far_read8(far_advance(name, i))) return false;
    if (stored == 0) return true;
  }
  return false;
}

}  // namespace

uint16_t file_open_library(FarAddr name) {
  file_close_source();
  DriverFile& f = file();
  CoreState& core = drv_data().core;
  name = file_prepare_name(name);
  uint16_t handle = FILE_NO_HANDLE;
  uint16_t err = dos_open(name, DOS_OPEN_READ, &handle);
  if (err) {
    core.last_dos_error = err;
    return err;
  }
  f.handle = handle;
  uint16_t done = 0;
  err = dos_read(handle, far_addr(f.count_word), 2, &done);
  if (err) {
    core.last_dos_error = err;
    return err;  // the handle stays open; the library is not
  }
  // A file too short to hold its count word holds no members.
  f.member_count = done == 2 ? uint16_t(f.count_word[0] | (f.count_word[1] << 8)) : 0;
  f.library_open = 1;
  return f.member_count;
}

bool file_find_member(FarAddr name, uint32_t& size) {
  DriverFile& f = file();
  upper_case(name);
  uint32_t position = 0;
  if (dos_seek(f.handle, DOS_SEEK_SET, LIBRARY_DIRECTORY_START, &position) != 0) return false;
  for (uint16_t i = 0; i < f.member_count; ++i) {
    uint16_t done = 0;
    if (dos_read(f.handle, far_addr(&f.entry), LIBRARY_ENTRY_SIZE, &done) != 0) return false;
    if (done != LIBRARY_ENTRY_SIZE) return false;  // the directory ends with the file
    if (!entry_name_matches(f.entry, name)) continue;
    uint32_t start = 0;
    if (dos_seek(f.handle, DOS_SEEK_SET, int32_t(entry_offset(f.entry)), &start) != 0) return false;
    size = entry_size(f.entry);
    return true;
  }
  return false;
}

void lib_open(Regs& r) { r.ax = file_open_library(FarAddr{r.di, r.dx}); }

}  // namespace drv
