// DOS, BIOS and XMS services as the program calls them: each one an int 21h,
// int 1Ah or int 2Fh with its registers, the carry flag turned into a result.
#include "driver/core/machine.h"

namespace {

Regs regs_for(uint8_t ah, uint8_t al = 0) {
  Regs r{};
  r.ax = reg_make(ah, al);
  return r;
}

uint16_t dos_call(Regs& r) {
  soft_int(0x21, r);
  return (r.flags & FLAG_CARRY) ? r.ax : 0;
}

}  // namespace

uint16_t dos_open(FarAddr name, uint8_t mode, uint16_t* handle) {
  Regs r = regs_for(0x3D, mode);
  r.ds = name.seg;
  r.dx = name.off;
  uint16_t err = dos_call(r);
  if (!err) *handle = r.ax;
  return err;
}

uint16_t dos_create(FarAddr name, uint16_t attributes, uint16_t* handle) {
  Regs r = regs_for(0x3C);
  r.cx = attributes;
  r.ds = name.seg;
  r.dx = name.off;
  uint16_t err = dos_call(r);
  if (!err) *handle = r.ax;
  return err;
}

uint16_t dos_close(uint16_t handle) {
  Regs r = regs_for(0x3E);
  r.bx = handle;
  return dos_call(r);
}

static uint16_t dos_transfer(uint8_t ah, uint16_t handle, FarAddr buffer, uint16_t count, uint16_t* done) {
  Regs r = regs_for(ah);
  r.bx = handle;
  r.cx = count;
  r.ds = buffer.seg;
  r.dx = buffer.off;
  uint16_t err = dos_call(r);
  *done = err ? 0 : r.ax;
  return err;
}

uint16_t dos_read(uint16_t handle, FarAddr buffer, uint16_t count, uint16_t* done) {
  return dos_transfer(0x3F, handle, buffer, count, done);
}

uint16_t dos_write(uint16_t handle, FarAddr buffer, uint16_t count, uint16_t* done) {
  return dos_transfer(0x40, handle, buffer, count, done);
}

uint16_t dos_seek(uint16_t handle, uint8_t whence, int32_t distance, uint32_t* position) {
  Regs r = regs_for(0x42, whence);
  r.bx = handle;
  r.cx = uint16_t(uint32_t(distance) >> 16);
  r.dx = uint16_t(distance);
  uint16_t err = dos_call(r);
  if (!err) *position = (uint32_t(r.dx) << 16) | r.ax;
  return err;
}

bool dos_key_waiting() {
  Regs r = regs_for(0x0B);
  soft_int(0x21, r);
  return reg_lo(r.ax) != 0;
}

uint8_t dos_read_key() {
  Regs r = regs_for(0x07);
  soft_int(0x21, r);
  return reg_lo(r.ax);
}

void dos_set_dta(FarAddr dta) {
  Regs r = regs_for(0x1A);
  r.ds = dta.seg;
  r.dx = dta.off;
  soft_int(0x21, r);
}

FarAddr dos_get_dta() {
  Regs r = regs_for(0x2F);
  soft_int(0x21, r);
  return FarAddr{r.bx, r.es};
}

uint16_t dos_find_first(FarAddr pattern, uint16_t attributes) {
  Regs r = regs_for(0x4E);
  r.cx = attributes;
  r.ds = pattern.seg;
  r.dx = pattern.off;
  return dos_call(r);
}

uint16_t dos_find_next() {
  Regs r = regs_for(0x4F);
  return dos_call(r);
}

uint16_t dos_alloc(uint16_t paragraphs, uint16_t* segment) {
  Regs r = regs_for(0x48);
  r.bx = paragraphs;
  uint16_t err = dos_call(r);
  if (!err) *segment = r.ax;
  return err;
}

uint16_t dos_free(uint16_t segment) {
  Regs r = regs_for(0x49);
  r.es = segment;
  return dos_call(r);
}

uint16_t dos_resize(uint16_t segment, uint16_t paragraphs) {
  Regs r = regs_for(0x4A);
  r.es = segment;
  r.bx = paragraphs;
  return dos_call(r);
}

uint16_t dos_first_mcb() {
  Regs r = regs_for(0x52);
  soft_int(0x21, r);
  return far_read16(FarAddr{uint16_t(r.bx - 2), r.es});
}

void dos_exit(uint8_t status) {
  Regs r = regs_for(0x4C, status);
  soft_int(0x21, r);
  for (;;) {
  }  // DOS never returns from 4Ch
}

uint32_t bios_tick_count() {
  Regs r = regs_for(0x00);
  soft_int(0x1A, r);
  return (uint32_t(r.cx) << 16) | r.dx;
}

FarAddr xms_entry_point() {
  Regs r = regs_for(0x43, 0x00);
  soft_int(0x2F, r);
  if (reg_lo(r.ax) != 0x80) return FAR_NULL;
  r = regs_for(0x43, 0x10);
  soft_int(0x2F, r);
  return FarAddr{r.bx, r.es};
}
