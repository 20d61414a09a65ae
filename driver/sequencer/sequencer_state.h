// The sequencer's record in the driver's data: the one sequence being played,
// where it lies, its timing and the state of each of its tracks.
#pragma once

#include "driver/core/machine.h"

// Tracks beyond these are not played. 64 slots of 14 bytes keep the table in
// the driver's record, within the one segment the DOS program has.
constexpr uint16_t SEQ_TRACK_SLOTS = 64;
constexpr uint8_t TRACK_ACTIVE = 0x01;  // bit of TrackState::active

// What image_start holds, so that the loop runs the right start again.
constexpr uint8_t IMAGE_KIND_MIDI = 0;
constexpr uint8_t IMAGE_KIND_CMF = 1;

// Positions in the image are 32-bit offsets from image_start's segment, so an
// image may be as long as the memory that holds it; each byte is read at the
// far address that offset gives, normalised. Packed: the table is the larger
// part of the record.
struct [[gnu::packed]] TrackState {
  uint8_t active;          // TRACK_ACTIVE until the track's end has been read
  uint8_t running_status;  // last status byte read in this track; 0 = none yet
  uint32_t wait;           // ticks to wait before the next event
  uint32_t position;       // offset of the next event from image_start's segment
  uint32_t end;            // offset one past the last byte the track may read
};

struct Sequencer {
  uint8_t sequence_playing;    // the tick does nothing while 0
  uint8_t image_kind;          // IMAGE_KIND_*
  uint8_t restarted;           // set when the loop restarted the sequence in this tick
  uint16_t pass_ticks;         // ticks since the sequence (re)started, held at FFFFh
  FarAddr image_start;         // normalised: offset below 16
  uint32_t image_end;          // offset one past the image's last readable byte
  uint16_t track_count;        // tracks in use (at most SEQ_TRACK_SLOTS)
  uint16_t ticks_per_quarter;  // the file's division
  uint16_t tick_in_beat;       // ticks since the last beat
  uint16_t beat_count;         // quarter notes since the start (wraps)
  TrackState tracks[SEQ_TRACK_SLOTS];
};
static_assert(sizeof(TrackState) == 14, "a track slot is 14 bytes");
