// The typed requests of korvun::Machine: each runs the binding function of
// the same name (driver/binding) as the client program's main line, so the
// packing of arguments is the binding's own.
#include "driver/binding/driver_api.h"
#include "host/api/machine_impl.h"

namespace korvun {
namespace {

FarAddr to_far(Far a) { return FarAddr{a.off, a.seg}; }

}  // namespace

// A request through the binding: the driver must be installed, and the
// binding function runs as the program's main line.
#define KORVUN_BIND(type, expression)   \
  impl_->need_driver();                 \
  type result{};                        \
  impl_->run([&] { result = (expression); }); \
  return result
#define KORVUN_BIND_VOID(statement) \
  impl_->need_driver();             \
  impl_->run([&] { statement; })

int16_t Machine::sb_detect() { KORVUN_BIND(int16_t, ::sb_detect()); }
void Machine::sb_set_config(uint16_t port) { KORVUN_BIND_VOID(::sb_set_config(port, 0)); }
void Machine::sb_shutdown() { KORVUN_BIND_VOID(::sb_shutdown()); }
uint16_t Machine::sb_port() { KORVUN_BIND(uint16_t, ::sb_port()); }
int16_t Machine::voc_play_file(Far name) { KORVUN_BIND(int16_t, ::voc_play_file(to_far(name))); }
int16_t Machine::voc_play_mem(Far image) { KORVUN_BIND(int16_t, ::voc_play_mem(to_far(image))); }
void Machine::digi_stop() { KORVUN_BIND_VOID(::digi_stop()); }
int16_t Machine::digi_is_playing() { KORVUN_BIND(int16_t, ::digi_is_playing()); }
int16_t Machine::wav_play_mem(Far image) { KORVUN_BIND(int16_t, ::wav_play_mem(to_far(image))); }
int16_t Machine::wav_play_file(Far name) { KORVUN_BIND(int16_t, ::wav_play_file(to_far(name))); }
void Machine::digi_set_hook(uint16_t flag) { KORVUN_BIND_VOID(::digi_set_hook(flag)); }
void Machine::clock_set(uint16_t milliseconds) { KORVUN_BIND_VOID(::clock_set(milliseconds)); }
void Machine::clock_reset() { KORVUN_BIND_VOID(::clock_reset()); }
int16_t Machine::clock_expired() { KORVUN_BIND(int16_t, ::clock_expired()); }
int16_t Machine::seq_play_midi(Far image) { KORVUN_BIND(int16_t, ::seq_play_midi(to_far(image))); }
void Machine::seq_stop() { KORVUN_BIND_VOID(::seq_stop()); }
int16_t Machine::seq_is_playing() { KORVUN_BIND(int16_t, ::seq_is_playing()); }
void Machine::seq_use_speaker(uint8_t channel) { KORVUN_BIND_VOID(::seq_use_speaker(channel)); }
void Machine::seq_set_loop(uint16_t flag) { KORVUN_BIND_VOID(::seq_set_loop(flag)); }
int16_t Machine::seq_play_cmf(Far image) { KORVUN_BIND(int16_t, ::seq_play_cmf(to_far(image))); }
void Machine::seq_resume() { KORVUN_BIND_VOID(::seq_resume()); }
uint16_t Machine::seq_beat() { KORVUN_BIND(uint16_t, ::seq_beat()); }
int16_t Machine::load_instrument_file(Far name, int16_t slot) {
  KORVUN_BIND(int16_t, ::load_instrument_file(to_far(name), slot));
}
int16_t Machine::load_bank_file(Far name) { KORVUN_BIND(int16_t, ::load_bank_file(to_far(name))); }
void Machine::fm_note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
  KORVUN_BIND_VOID(::fm_note_on(channel, note, velocity));
}
void Machine::fm_note_off(uint8_t channel, uint8_t note) { KORVUN_BIND_VOID(::fm_note_off(channel, note)); }
void Machine::fm_program(uint8_t channel, uint8_t program) { KORVUN_BIND_VOID(::fm_program(channel, program)); }
int16_t Machine::fm_detect() { KORVUN_BIND(int16_t, ::fm_detect()); }
void Machine::fm_channel_volume(uint8_t channel, uint8_t value) {
  KORVUN_BIND_VOID(::fm_channel_volume(channel, value));
}
void Machine::drv_set_mode(uint8_t mode) { KORVUN_BIND_VOID(::drv_set_mode(mode)); }
int16_t Machine::lib_open(Far name) { KORVUN_BIND(int16_t, ::lib_open(to_far(name))); }
int32_t Machine::file_open_sized(Far name) { KORVUN_BIND(int32_t, ::file_open_sized(to_far(name))); }
uint16_t Machine::file_read(Far buffer, uint16_t count) { KORVUN_BIND(uint16_t, ::file_read(to_far(buffer), count)); }
void Machine::spk_stop() { KORVUN_BIND_VOID(::spk_stop()); }
int16_t Machine::spk_play_mem(Far image) { KORVUN_BIND(int16_t, ::spk_play_mem(to_far(image))); }
int16_t Machine::spk_is_playing() { KORVUN_BIND(int16_t, ::spk_is_playing()); }
int16_t Machine::spk_play_wav(Far image) { KORVUN_BIND(int16_t, ::spk_play_wav(to_far(image))); }
void Machine::spk_set_rate(uint16_t rate) { KORVUN_BIND_VOID(::spk_set_rate(rate)); }
int16_t Machine::mix_set_master(uint8_t left, uint8_t right) { KORVUN_BIND(int16_t, ::mix_set_master(left, right)); }
int16_t Machine::mix_set_voice(uint8_t left, uint8_t right) { KORVUN_BIND(int16_t, ::mix_set_voice(left, right)); }
int16_t Machine::mix_set_fm(uint8_t left, uint8_t right) { KORVUN_BIND(int16_t, ::mix_set_fm(left, right)); }
int16_t Machine::mpu_reset() { KORVUN_BIND(int16_t, ::mpu_reset()); }
void Machine::joy_poll() { KORVUN_BIND_VOID(::joy_poll()); }
uint16_t Machine::joy_x() { KORVUN_BIND(uint16_t, ::joy_x()); }
uint16_t Machine::joy_y() { KORVUN_BIND(uint16_t, ::joy_y()); }
uint16_t Machine::joy_buttons(uint8_t button) { KORVUN_BIND(uint16_t, ::joy_buttons(button)); }
int16_t Machine::rec_start(Far name, uint16_t rate) { KORVUN_BIND(int16_t, ::rec_start(to_far(name), rate)); }
int16_t Machine::rec_stop() { KORVUN_BIND(int16_t, ::rec_stop()); }
int16_t Machine::raw_play_file(Far name, uint16_t rate, uint8_t pack) {
  KORVUN_BIND(int16_t, ::raw_play_file(to_far(name), rate, pack));
}
int16_t Machine::xms_alloc(uint16_t kilobytes) { KORVUN_BIND(int16_t, ::xms_alloc(kilobytes)); }
uint16_t Machine::xms_load(Far name) { KORVUN_BIND(uint16_t, uint16_t(::xms_load(to_far(name)))); }
void Machine::drv_close() { KORVUN_BIND_VOID(::drv_close()); }
Far Machine::file_read_line(Far buffer, uint8_t maximum) {
  impl_->need_driver();
  FarAddr line = FAR_NULL;
  impl_->run([&] { line = ::file_read_line(to_far(buffer), maximum); });
  return Far{line.seg, line.off};
}
void Machine::digi_poll() { KORVUN_BIND_VOID(::digi_poll()); }
void Machine::mix_set_mic(uint16_t level) { KORVUN_BIND_VOID(::mix_set_mic(level)); }
void Machine::mix_select_input(uint16_t selection) { KORVUN_BIND_VOID(::mix_select_input(selection)); }
void Machine::mix_set_line(uint16_t level) { KORVUN_BIND_VOID(::mix_set_line(level)); }
int16_t Machine::raw_pump() { KORVUN_BIND(int16_t, ::raw_pump()); }
void Machine::poly_set_volume(uint16_t channel, uint8_t volume) {
  KORVUN_BIND_VOID(::poly_set_volume(channel, volume));
}
void Machine::poly_start() { KORVUN_BIND_VOID(::poly_start()); }
int16_t Machine::poly_play_wav(Far image, uint8_t cell, uint16_t pitch) {
  KORVUN_BIND(int16_t, ::poly_play_wav(to_far(image), cell, pitch));
}
int16_t Machine::poly_play_voc(Far image, uint8_t cell, uint16_t pitch) {
  KORVUN_BIND(int16_t, ::poly_play_voc(to_far(image), cell, pitch));
}
void Machine::poly_set_pitch(uint8_t cell, uint16_t pitch) { KORVUN_BIND_VOID(::poly_set_pitch(cell, pitch)); }
uint16_t Machine::poly_status(uint8_t cell) { KORVUN_BIND(uint16_t, ::poly_status(cell)); }
void Machine::poly_release(uint16_t cell) { KORVUN_BIND_VOID(::poly_release(cell)); }
void Machine::poly_kill(uint16_t cell) { KORVUN_BIND_VOID(::poly_kill(cell)); }
void Machine::poly_close() { KORVUN_BIND_VOID(::poly_close()); }

Far Machine::poly_play_list(const std::vector<PlayListEntry>& entries) {
  impl_->need_driver();
  // Each entry: the image's offset and segment words, the kind byte (1 a
  // VOC image, 0 a WAV image, 2 the end), the pitch word, the channel byte.
  constexpr uint8_t kWav = 0, kVoc = 1, kEnd = 2;
  std::vector<uint8_t> list;
  const auto word = [&list](uint16_t w) { list.insert(list.end(), {uint8_t(w), uint8_t(w >> 8)}); };
  for (const PlayListEntry& e : entries) {
    word(e.image.off);
    word(e.image.seg);
    list.push_back(e.voc ? kVoc : kWav);
    word(e.pitch);
    list.push_back(e.cell);
  }
  list.insert(list.end(), {0, 0, 0, 0, kEnd, 0, 0, 0});
  const Far block = place(list.data(), list.size());
  request(78, 0, 0, block);
  return block;
}

}  // namespace korvun
