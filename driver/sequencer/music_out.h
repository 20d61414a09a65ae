// The two music outputs besides the FM chip: the speaker melody (the notes of
// one channel as square-wave tones on the PC speaker, from timer channel 2)
// and the MIDI output (an MPU-401 in UART mode at 330h/331h, which function
// 56 prepares). music_message, all_notes_off and the sequencer's stop hand
// messages here by mode_flags.
#pragma once

#include <cstdint>

#include "driver/core/machine.h"

constexpr uint16_t MPU_DATA_PORT = 0x330;
constexpr uint16_t MPU_STATUS_PORT = 0x331;  // read: status; write: command
constexpr uint8_t MPU_OUTPUT_BUSY = 0x40;    // status: the interface cannot take a byte now
constexpr uint8_t MPU_NO_INPUT = 0x80;       // status: no byte waits at the data port
constexpr uint8_t MPU_RESET = 0xFF;
constexpr uint8_t MPU_UART_MODE = 0x3F;
constexpr uint8_t MPU_ACKNOWLEDGE = 0xFE;
constexpr uint16_t MPU_WAIT_READS = 65535;   // status reads before a wait gives up
constexpr uint8_t MPU_RESET_ATTEMPTS = 3;

// Notes the speaker melody sounds: n = MIDI note - 12, from 9 (28 Hz) up.
constexpr uint8_t SPEAKER_LOWEST_NOTE = 9;
constexpr uint8_t SPEAKER_NOTE_COUNT = 128;

struct MusicOutState {
  // The timer-2 divisor the speaker melody wrote last (0 before any); the
  // speaker's sample player puts it back when its playback ends.
  uint16_t speaker_divisor;
};

namespace drv {

// Timer-2 divisors of the speaker notes: entry n is 1193180 / F(n), F(n) the
// whole number of hertz nearest to 440 * 2^((n - 57) / 12); entries 0 to 8 are
// 0 and never used.
extern const uint16_t speaker_divisors[SPEAKER_NOTE_COUNT];

// A note message for the speaker melody: channel, kind (80h or 90h), note
// (MIDI number - 12) and velocity. Only note-ons of speaker_channel sound;
// a tone lasts until the next one or speaker_silence.
void speaker_note(uint8_t channel, uint8_t kind, uint8_t note, uint8_t velocity);
// Switches the speaker off (port 61h bit 1; the timer-2 gate stays).
void speaker_silence();
// One channel message, sent unchanged with its status byte every time (no
// running status); system messages (F0h-FFh) are not sent.
void midi_out_message(uint8_t status, uint8_t d1, uint8_t d2);
// Controller 7Bh (all notes off) on each of the 16 channels of the MIDI output.
void midi_out_all_notes_off();
// One byte to the MPU-401 once it takes one (at most MPU_WAIT_READS status
// reads, else the byte is dropped), then the FM write hook with AL = byte.
void mpu_send(uint8_t byte);

// 56: resets the MPU-401 and puts it into UART mode. AX = 0, or FFFFh when the
// interface does not answer.
void mpu_reset(Regs& r);

}  // namespace drv
