// One binding function per driver function: each packs its arguments into the
// register image of one request (AH function, AL byte, BX word, DX:DI far
// address) and gives back the result the function defines. The binding checks
// nothing but a null image address of the functions that play an image.
#include "driver/binding/driver_api.h"

namespace {

uint16_t request(uint8_t func, uint8_t byte = 0, uint16_t word = 0) {
  return driver_request(func, byte, word, 0, 0);
}

uint16_t request_at(uint8_t func, FarAddr addr, uint8_t byte = 0, uint16_t word = 0) {
  return driver_request(func, byte, word, addr.seg, addr.off);
}

int16_t result(uint16_t ax) { return int16_t(ax); }

// Volume pairs: left level in the high nibble, right in the low nibble of BX.
uint16_t volume_pair(uint16_t left, uint16_t right) {
  return uint16_t(((left & 0xFF) * 16) | (right & 0xFF));
}

constexpr int16_t NO_IMAGE_FAILS = -1;
constexpr int16_t NO_IMAGE_NOTHING = 0;

}  // namespace

int16_t sb_detect() { return result(request(1)); }
void sb_set_config(uint16_t port, uint16_t second) { request(2, uint8_t(second), port); }
void sb_shutdown() { request(4); }
uint16_t sb_port() { return request(55); }

int16_t voc_play_file(FarAddr name) { return result(request_at(5, name)); }
int16_t voc_play_mem(FarAddr image, uint16_t length) {
  if (far_is_null(image)) return NO_IMAGE_FAILS;
  return result(request_at(6, image, 0, length));
}
void digi_stop() { request(7); }
int16_t digi_is_playing() { return result(request(8)); }
int16_t wav_play_mem(FarAddr image, uint16_t length) {
  if (far_is_null(image)) return NO_IMAGE_FAILS;
  return result(request_at(58, image, 0, length));
}
int16_t wav_play_file(FarAddr name) { return result(request_at(59, name)); }
void digi_set_hook(uint16_t flag) { request(62, 0, flag); }
void digi_poll() { request(66); }

void clock_set(uint16_t milliseconds) { request(9, 0, milliseconds); }
void clock_reset() { request(10); }
int16_t clock_expired() { return result(request(11)); }

int16_t seq_play_midi(FarAddr image) {
  if (far_is_null(image)) return NO_IMAGE_NOTHING;
  return result(request_at(12, image));
}
void seq_stop() { request(13); }
int16_t seq_is_playing() { return result(request(14)); }
void seq_use_speaker(uint8_t channel) { request(22, channel); }
void seq_set_loop(uint16_t flag) { request(29, 0, flag); }
int16_t seq_play_cmf(FarAddr image) {
  if (far_is_null(image)) return NO_IMAGE_NOTHING;
  return result(request_at(30, image));
}
void seq_resume() { request(31); }
uint16_t seq_beat() { return request(45); }

int16_t load_instrument_file(FarAddr name, int16_t slot) {
  int32_t size = file_open_sized(name);
  if (size <= 0) return -1;
  FarAddr buffer = far_addr(binding_data().instrument_buffer);
  file_read(buffer, INSTRUMENT_FILE_BYTES);
  uint16_t widened_slot = uint16_t(int16_t(int8_t(uint8_t(slot))));
  request_at(15, buffer, 0, widened_slot);
  return 0;
}
void fm_note_on(uint8_t channel, uint16_t note, uint16_t velocity) {
  request(16, channel, uint16_t(((note & 0xFF) << 8) | (velocity & 0xFF)));
}
void fm_note_off(uint8_t channel, uint16_t note) { request(17, channel, uint16_t((note & 0xFF) << 8)); }
void fm_program(uint8_t channel, uint16_t program) { request(18, channel, uint16_t(program & 0xFF)); }
int16_t fm_detect() { return result(request(35)); }
void fm_channel_volume(uint8_t channel, uint16_t value) {
  request(77, channel, uint16_t(0x0700 | (value & 0xFF)));
}

void drv_set_mode(uint8_t mode) { request(19, mode); }
void drv_close() {
  request(4);
  request(37);
}
void drv_reserved_39() { request(39); }
void drv_reserved_40(uint16_t word) { request(40, 0, word); }

int16_t lib_open(FarAddr name) {
  request_at(20, name);
  return result(binding_data().result.ax);
}
int32_t file_open_sized(FarAddr name) {
  request_at(23, name, 0, 0);
  const DriverResult& latch = binding_data().result;
  return int32_t((uint32_t(latch.dx) << 16) | latch.ax);
}
uint16_t file_read(FarAddr buffer, uint16_t count) {
  request_at(24, buffer, 0, count);
  uint16_t ax = binding_data().result.ax;
  return ax == 0xFFFF ? 0 : ax;
}
FarAddr file_read_line(FarAddr buffer, uint8_t maximum) {
  request_at(26, buffer, maximum);
  if (far_is_null(buffer) || far_read8(buffer) == 0) return FAR_NULL;
  return buffer;
}

void spk_stop() { request(21); }
int16_t spk_play_mem(FarAddr image) {
  if (far_is_null(image)) return NO_IMAGE_FAILS;
  return result(request_at(27, image));
}
int16_t spk_is_playing() { return result(request(28)); }
int16_t spk_play_wav(FarAddr image) {
  if (far_is_null(image)) return NO_IMAGE_FAILS;
  return result(request_at(64, image));
}
void spk_set_rate(uint16_t rate) { request(67, 0, rate); }

int16_t mix_set_master(uint16_t left, uint16_t right) { return result(request(32, 0, volume_pair(left, right))); }
int16_t mix_set_voice(uint16_t left, uint16_t right) { return result(request(33, 0, volume_pair(left, right))); }
int16_t mix_set_fm(uint16_t left, uint16_t right) { return result(request(34, 0, volume_pair(left, right))); }
void mix_set_mic(uint16_t level) { request(74, 0, level); }
void mix_select_input(uint16_t selection) { request(75, 0, selection); }
void mix_set_line(uint16_t level) { request(76, 0, level); }

void joy_poll() { request(41); }
uint16_t joy_x() { return request(42); }
uint16_t joy_y() { return request(43); }
uint16_t joy_buttons(uint8_t button) { return request(44, button); }

void poly_set_volume(uint16_t channel, uint8_t volume) { request(49, volume, channel); }
void poly_start() { request(50); }
void poly_close() { request(52); }
// Start on a cell, then set the cell's pitch (53 with AL = 0 as the start
// sequence issues it; poly_set_pitch's own requests carry AL = 1).
static int16_t poly_play(uint8_t func, FarAddr image, uint8_t cell, uint16_t pitch) {
  request_at(func, image, cell);
  driver_request(53, 0, uint16_t(cell << 8), pitch, 0);
  return 0;
}
int16_t poly_play_wav(FarAddr image, uint8_t cell, uint16_t pitch) { return poly_play(51, image, cell, pitch); }
int16_t poly_play_voc(FarAddr image, uint8_t cell, uint16_t pitch) { return poly_play(65, image, cell, pitch); }
void poly_set_pitch(uint8_t cell, uint16_t pitch) { driver_request(53, 1, uint16_t(cell << 8), pitch, 0); }
uint16_t poly_status(uint8_t cell) { return request(54, cell); }
void poly_release(uint16_t cell) { request(68, 0, cell); }
void poly_kill(uint16_t cell) { request(71, 0, cell); }

int16_t mpu_reset() { return result(request(56)); }

int16_t rec_start(FarAddr name, uint16_t rate) { return result(request_at(60, name, 0, rate)); }
int16_t rec_stop() { return result(request(61)); }
int16_t raw_play_file(FarAddr name, uint16_t rate, uint8_t pack) { return result(request_at(63, name, pack, rate)); }
int16_t raw_pump() { return result(request(69)); }

int16_t xms_alloc(uint16_t kilobytes) { return result(request(72, 0, kilobytes)); }
uint32_t xms_load(FarAddr name) {
  request_at(73, name);
  return binding_data().result.ax;
}
