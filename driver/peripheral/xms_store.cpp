// The XMS sample store: allocation of the block, files copied into it piece
// by piece, and the moves that bring samples back for the sample mixer.
#include "driver/peripheral/xms_store.h"

#include "driver/core/bytes.h"
#include "driver/core/core.h"
#include "driver/files/files.h"

namespace drv {

namespace {

// XMS driver functions (AH) and what they answer.
constexpr uint8_t XMS_VERSION = 0x00;
constexpr uint8_t XMS_ALLOCATE = 0x09;
constexpr uint8_t XMS_FREE = 0x0A;
constexpr uint8_t XMS_MOVE = 0x0B;
constexpr uint16_t XMS_DONE = 1;
// The oldest XMS driver whose block functions the store uses.
constexpr uint16_t XMS_VERSION_NEEDED = 0x0200;
// Handle 0 in a move names conventional memory.
constexpr uint16_t XMS_CONVENTIONAL = 0;

XmsStore& store() { return drv_data().xms; }

// A far address as the offset of a conventional-memory move: offset word, then segment word.
uint32_t move_address(FarAddr a) { return (uint32_t(a.seg) << 16) | a.off; }

Regs xms_call(uint8_t function, uint16_t dx) {
  Regs r{};
  r.ax = reg_make(function, 0);
  r.dx = dx;
  call_far(store().xms_entry, r);
  return r;
}

bool block_held() { return drv_data().core.xms_handle != XMS_NO_HANDLE && !far_is_null(store().xms_entry); }

// One move of `length` bytes (even) through the store's move record.
bool move(uint32_t length, uint16_t source_handle, uint32_t source, uint16_t dest_handle, uint32_t dest) {
  XmsMove& m = store().xms_move;
  put_le32(m.length, length);
  put_le16(m.source_handle, source_handle);
  put_le32(m.source_offset, source);
  put_le16(m.dest_handle, dest_handle);
  put_le32(m.dest_offset, dest);
  const FarAddr record = far_addr(&m);
  Regs r{};
  r.ax = reg_make(XMS_MOVE, 0);
  r.ds = record.seg;
  r.si = record.off;
  call_far(store().xms_entry, r);
  return r.ax == XMS_DONE;
}

bool store_move(uint32_t dest, uint16_t length) {
  return move(length, XMS_CONVENTIONAL, move_address(far_addr(store().transfer_buffer)), drv_data().core.xms_handle,
              dest);
}

// Stores the `count` bytes of the transfer buffer at offset `dest` of the
// block; the bytes really stored. A piece of odd length goes with one byte
// of padding behind it, which the next sample overwrites; where the block
// has no room for that byte, the piece goes without its last byte.
uint16_t store_piece(uint32_t dest, uint16_t count) {
  if ((count & 1) == 0) return store_move(dest, count) ? count : 0;
  store().transfer_buffer[count] = 0;  // count is below the buffer's size here
  if (store_move(dest, uint16_t(count + 1))) return count;
  const uint16_t even = uint16_t(count - 1);
  if (even != 0 && store_move(dest, even)) return even;
  return 0;
}

// A second block replaces the first: that one is given back, and the
// samples in it are gone.
void give_back_block() {
  XmsStore& s = store();
  xms_free_block();
  s.first_sample = uint16_t(s.sample_count + 1);
  if (s.first_sample < XMS_TABLE_ENTRIES) s.sample_table[s.first_sample] = 0;
}

}  // namespace

void xms_free_block() {
  CoreState& core = drv_data().core;
  if (core.xms_handle == XMS_NO_HANDLE) return;
  const FarAddr entry = xms_entry_point();
  if (!far_is_null(entry)) {
    Regs r{};
    r.ax = reg_make(XMS_FREE, 0);
    r.dx = core.xms_handle;
    call_far(entry, r);
  }
  core.xms_handle = XMS_NO_HANDLE;
}

bool xms_sample_span(uint16_t n, uint32_t& offset, uint32_t& length) {
  const XmsStore& s = store();
  if (!block_held() || n == 0 || n < s.first_sample || n > s.sample_count || n > XMS_LAST_SAMPLE) return false;
  offset = s.sample_table[n];
  length = s.sample_table[n + 1] - offset;
  return true;
}

bool xms_sample_read(uint16_t n, uint16_t from, void* to, uint16_t count) {
  uint32_t offset = 0, length = 0;
  if ((from & 1) != 0 || count == 0 || !xms_sample_span(n, offset, length)) return false;
  if (uint32_t(from) + count > length) return false;
  const uint32_t even = (uint32_t(count) + 1) & ~uint32_t(1);
  return move(even, drv_data().core.xms_handle, offset + from, XMS_CONVENTIONAL, move_address(far_addr(to)));
}

void xms_alloc(Regs& r) {
  XmsStore& s = store();
  const uint16_t kilobytes = r.bx;
  r.ax = DRV_REFUSED;
  const FarAddr entry = xms_entry_point();
  if (far_is_null(entry)) return;
  s.xms_entry = entry;
  if (xms_call(XMS_VERSION, 0).ax < XMS_VERSION_NEEDED) {
    r.ax = 0;
    return;
  }
  const Regs got = xms_call(XMS_ALLOCATE, kilobytes);
  if (got.ax != XMS_DONE) return;
  CoreState& core = drv_data().core;
  if (core.xms_handle != XMS_NO_HANDLE) give_back_block();
  core.xms_handle = got.dx;
  r.ax = 0;
}

void xms_load(Regs& r) {
  XmsStore& s = store();
  r.ax = DRV_REFUSED;
  // Without a block nothing can be stored, and the table has room for
  // samples up to number 62: the source is left as it is.
  if (!block_held() || s.sample_count >= XMS_LAST_SAMPLE) return;
  uint32_t size = 0;
  if (!file_open_source(FarAddr{r.di, r.dx}, 0, size)) return;

  const uint16_t n = uint16_t(s.sample_count + 1);
  const uint32_t start = s.sample_table[n];
  uint32_t stored = 0;
  for (;;) {
    uint16_t got = 0;
    if (!file_read_source(far_addr(s.transfer_buffer), XMS_TRANSFER_BYTES, got) || got == 0) break;
    const uint16_t kept = store_piece(start + stored, got);
    stored += kept;
    // The first move the XMS driver refuses ends the sample: the table
    // counts only bytes that are in the block.
    if (kept < got) break;
  }
  if (stored == 0 && size != 0) return;  // nothing of the file is in the block
  s.sample_count = n;
  s.sample_table[n + 1] = start + stored;
  r.ax = n;
}

}  // namespace drv
