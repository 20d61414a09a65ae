// The speaker melody and the MIDI output.
#include "driver/sequencer/music_out.h"

#include "driver/core/driver_data.h"

namespace drv {

namespace {

constexpr uint16_t SYSTEM_PORT = 0x61;
constexpr uint8_t TIMER2_GATE = 0x01;
constexpr uint8_t SPEAKER_DATA = 0x02;
constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;
constexpr uint8_t PIT_CHANNEL2_SQUARE = 0xB6;  // channel 2, low then high byte, mode 3, binary

constexpr uint8_t MIDI_NOTE_ON = 0x90;
constexpr uint8_t MIDI_CONTROL_CHANGE = 0xB0;
constexpr uint8_t MIDI_CC_ALL_NOTES_OFF = 0x7B;
constexpr uint8_t MIDI_CHANNELS = 16;

// Data bytes of a channel message by the status's high nibble (8xh to Fxh).
constexpr uint8_t midi_data_count[8] = {2, 2, 2, 2, 1, 1, 2, 0};

// Reads the MPU-401's status until `bit` is clear; false if it never clears
// within MPU_WAIT_READS reads.
bool mpu_wait_clear(uint8_t bit) {
  for (uint16_t i = 0; i < MPU_WAIT_READS; ++i)
    if ((port_in(MPU_STATUS_PORT) & bit) == 0) return true;
  return false;
}

}  // namespace

const uint16_t speaker_divisors[SPEAKER_NOTE_COUNT] = {
        0,     0,     0,     0,     0,     0,     0,     0,  // 0
        0, 42613, 41144, 38489, 36156, 34090, 32248, 30594,  // 8
    29101, 27117, 25938, 24350, 22945, 21694, 20572, 19244,  // 16
    18356, 17292, 16344, 15297, 14550, 13714, 12969, 12175,  // 24
    11472, 10847, 10198,  9700,  9108,  8584,  8116,  7648,  // 32
     7231,  6818,  6449,  6087,  5736,  5423,  5120,  4830,  // 40
     4554,  4307,  4058,  3836,  3615,  3418,  3224,  3043,  // 48
     2875,  2711,  2560,  2415,  2281,  2153,  2032,  1918,  // 56
     1810,  1709,  1612,  1521,  1435,  1355,  1280,  1207,  // 64
     1139,  1075,  1015,   958,   904,   854,   806,   760,  // 72
      718,   677,   639,   603,   570,   538,   507,   479,  // 80
      452,   427,   403,   380,   359,   338,   319,   301,  // 88
      285,   269,   253,   239,   226,   213,   201,   190,  // 96
      179,   169,   159,   150,   142,   134,   126,   119,  // 104
      113,   106,   100,    95,    89,    84,    79,    75,  // 112
       71,    67,    63,    59,    56,    53,    50,    47,  // 120
};

void speaker_note(uint8_t channel, uint8_t kind, uint8_t note, uint8_t velocity) {
  if (channel != drv_data().core.speaker_channel || kind != MIDI_NOTE_ON || velocity == 0) return;
  if (note < SPEAKER_LOWEST_NOTE || note >= SPEAKER_NOTE_COUNT) return;
  // The speaker off while timer 2 takes its new count, so that no stray
  // pulse of the old tone is heard.
  const uint8_t before = port_in(SYSTEM_PORT);
  if (before & SPEAKER_DATA) port_out(SYSTEM_PORT, uint8_t(before & ~SPEAKER_DATA));
  port_out(PIT_CONTROL_PORT, PIT_CHANNEL2_SQUARE);
  const uint16_t divisor = speaker_divisors[note];
  drv_data().music_out.speaker_divisor = divisor;
  port_out(PIT_CHANNEL2_PORT, uint8_t(divisor));
  port_out(PIT_CHANNEL2_PORT, uint8_t(divisor >> 8));
  port_out(SYSTEM_PORT, uint8_t(port_in(SYSTEM_PORT) | TIMER2_GATE | SPEAKER_DATA));
}

void speaker_silence() { port_out(SYSTEM_PORT, uint8_t(port_in(SYSTEM_PORT) & ~SPEAKER_DATA)); }

void mpu_send(uint8_t byte) {
  if (!mpu_wait_clear(MPU_OUTPUT_BUSY)) return;
  port_out(MPU_DATA_PORT, byte);
  const FarAddr hook = drv_data().opl.write_hook;
  if (hook.seg != 0) {
    Regs r{};
    r.ax = byte;
    r.flags = cpu_flags();
    call_far(hook, r);
  }
}

void midi_out_message(uint8_t status, uint8_t d1, uint8_t d2) {
  const uint8_t count = midi_data_count[(status >> 4) & 0x07];
  if (status < 0x80 || count == 0) return;
  mpu_send(status);
  mpu_send(d1);
  if (count == 2) mpu_send(d2);
}

void midi_out_all_notes_off() {
  for (uint8_t c = 0; c < MIDI_CHANNELS; ++c) {
    mpu_send(uint8_t(MIDI_CONTROL_CHANGE | c));
    mpu_send(MIDI_CC_ALL_NOTES_OFF);
    mpu_send(0x00);
  }
}

void mpu_reset(Regs& r) {
  r.ax = 0xFFFF;
  for (uint8_t attempt = 0; attempt < MPU_RESET_ATTEMPTS; ++attempt) {
    if (!mpu_wait_clear(MPU_OUTPUT_BUSY)) return;
    port_out(MPU_STATUS_PORT, MPU_RESET);
    if (!mpu_wait_clear(MPU_NO_INPUT)) return;
    if (port_in(MPU_DATA_PORT) != MPU_ACKNOWLEDGE) continue;
    // The acknowledge of UART mode is left unread.
    if (!mpu_wait_clear(MPU_OUTPUT_BUSY)) return;
    port_out(MPU_STATUS_PORT, MPU_UART_MODE);
    r.ax = 0;
    return;
  }
}

}  // namespace drv
