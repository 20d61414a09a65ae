// The sound driver as a client sees it: the two direct entries that install
// and remove it, one binding function per driver function (each packs its
// arguments into one request on int 63h), the multi-request helpers and the
// whole-file loaders. Install first, remove after the last request; requests
// come one at a time from the client's main line.
#pragma once

#include "driver/binding/loaders.h"
#include "driver/binding/request.h"
#include "driver/core/machine.h"

// Direct entries (driver/core): hook int 63h and the timer, set up the FM chip
// and the 500 Hz tick; and undo all of it.
extern void drv_install();
extern void drv_remove();

// Sound Blaster DSP.
int16_t sb_detect();                                   // 1: IRQ of the DSP, -1 if none
void sb_set_config(uint16_t port, uint16_t second);    // 2: port in BX, second word in AL (unused)
void sb_shutdown();                                    // 4
uint16_t sb_port();                                    // 55: DSP base port

// Digital playback.
int16_t voc_play_file(FarAddr name);                   // 5
// 6 and 58 take the image's length in BX when the client knows it (0: the
// driver bounds the image by the memory block that holds it).
int16_t voc_play_mem(FarAddr image, uint16_t length = 0);  // 6: -1 for a null image, no request
void digi_stop();                                      // 7
int16_t digi_is_playing();                             // 8
int16_t wav_play_mem(FarAddr image, uint16_t length = 0);  // 58: -1 for a null image, no request; -1 if refused
int16_t wav_play_file(FarAddr name);                   // 59: -1 if it cannot be opened or is refused
void digi_set_hook(uint16_t flag);                     // 62
void digi_poll();                                      // 66

// User countdown.
void clock_set(uint16_t milliseconds);                 // 9
void clock_reset();                                    // 10
int16_t clock_expired();                               // 11

// Sequencer.
int16_t seq_play_midi(FarAddr image);                  // 12: 0 for a null image, no request
void seq_stop();                                       // 13
int16_t seq_is_playing();                              // 14
void seq_use_speaker(uint8_t channel);                 // 22
void seq_set_loop(uint16_t flag);                      // 29
int16_t seq_play_cmf(FarAddr image);                   // 30: 0 for a null image, no request
void seq_resume();                                     // 31
uint16_t seq_beat();                                   // 45

// FM chip, instruments and voices.
int16_t load_instrument_file(FarAddr name, int16_t slot);  // 23, 24, then 15: 0, or -1
void fm_note_on(uint8_t channel, uint16_t note, uint16_t velocity);  // 16
void fm_note_off(uint8_t channel, uint16_t note);      // 17
void fm_program(uint8_t channel, uint16_t program);    // 18
int16_t fm_detect();                                   // 35
void fm_channel_volume(uint8_t channel, uint16_t value);  // 77: controller 7

// Driver core.
void drv_set_mode(uint8_t mode);                       // 19
void drv_close();                                      // 4, then 37
void drv_reserved_39();                                // 39: no handler behind it
void drv_reserved_40(uint16_t word);                   // 40: no handler behind it

// Driver file access.
int16_t lib_open(FarAddr name);                        // 20: member count or a DOS error code
int32_t file_open_sized(FarAddr name);                 // 23: size, -1 on failure
uint16_t file_read(FarAddr buffer, uint16_t count);    // 24: bytes read, 0 on failure
FarAddr file_read_line(FarAddr buffer, uint8_t maximum);  // 26: buffer, or null for no line

// PC speaker.
void spk_stop();                                       // 21
int16_t spk_play_mem(FarAddr image);                   // 27: -1 for a null image, no request
int16_t spk_is_playing();                              // 28
int16_t spk_play_wav(FarAddr image);                   // 64: -1 for a null image, no request
void spk_set_rate(uint16_t rate);                      // 67

// Sound Blaster Pro mixer. Levels 0 to 15 for each side.
int16_t mix_set_master(uint16_t left, uint16_t right);  // 32: -1 when no mixer
int16_t mix_set_voice(uint16_t left, uint16_t right);   // 33
int16_t mix_set_fm(uint16_t left, uint16_t right);      // 34
void mix_set_mic(uint16_t level);                      // 74
void mix_select_input(uint16_t selection);             // 75
void mix_set_line(uint16_t level);                     // 76

// Joystick.
void joy_poll();                                       // 41
uint16_t joy_x();                                      // 42
uint16_t joy_y();                                      // 43
uint16_t joy_buttons(uint8_t button);                  // 44

// Sample mixer.
void poly_set_volume(uint16_t channel, uint8_t volume);  // 49
void poly_start();                                     // 50
int16_t poly_play_wav(FarAddr image, uint8_t cell, uint16_t pitch);  // 51, then 53
void poly_close();                                     // 52
void poly_set_pitch(uint8_t cell, uint16_t pitch);     // 53
uint16_t poly_status(uint8_t cell);                    // 54
int16_t poly_play_voc(FarAddr image, uint8_t cell, uint16_t pitch);  // 65, then 53
void poly_release(uint16_t cell);                      // 68
void poly_kill(uint16_t cell);                         // 71

// MPU-401.
int16_t mpu_reset();                                   // 56

// Recording and raw streaming.
int16_t rec_start(FarAddr name, uint16_t rate);        // 60
int16_t rec_stop();                                    // 61
int16_t raw_play_file(FarAddr name, uint16_t rate, uint8_t pack);  // 63
int16_t raw_pump();                                    // 69

// Extended-memory sample store.
int16_t xms_alloc(uint16_t kilobytes);                 // 72
uint32_t xms_load(FarAddr name);                       // 73: sample number (FFFFh on failure), high word 0
