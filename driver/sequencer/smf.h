// Standard MIDI files as the sequencer reads them in place: the header and
// track chunks (big-endian), the start of a sequence, and the event grammar
// that the CMF music block shares.
#pragma once

#include "driver/core/machine.h"
#include "driver/sequencer/sequencer_state.h"

// Status bytes and meta events of the event grammar.
constexpr uint8_t MIDI_STATUS_BIT = 0x80;
constexpr uint8_t MIDI_SYSEX = 0xF0;         // F0h length data
constexpr uint8_t MIDI_SYSEX_ESCAPE = 0xF7;  // F7h length data
constexpr uint8_t MIDI_META = 0xFF;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;

// A variable-length quantity has at most four bytes (28 bits of value), as
// the Standard MIDI file format defines it.
constexpr uint8_t VLQ_MOST_BYTES = 4;

constexpr uint16_t SMF_HEADER_BYTES = 14;       // "MThd", length, format, tracks, division
constexpr uint16_t SMF_CHUNK_HEADER_BYTES = 8;  // "MTrk", length

namespace drv {

// Reads one track's bytes from the image, never at or past `end`; once a
// read would go there, `ok` turns false and stays false.
struct TrackReader {
  uint16_t segment;   // the image's segment; positions are offsets from its start
  uint32_t position;  // 32 bits: an image may run past one segment
  uint32_t end;
  bool ok;

  uint8_t next() {
    if (!ok || position >= end) {
      ok = false;
      return 0;
    }
    const FarAddr at = far_advance(FarAddr{0, segment}, position);
    position += 1;
    return far_read8(at);
  }
};

// A variable-length quantity; false when it does not end within the track or
// within VLQ_MOST_BYTES bytes.
bool smf_read_vlq(TrackReader& reader, uint32_t& value);

// Data bytes of a channel message by its status (0 for F0h to FFh).
uint8_t midi_data_bytes(uint8_t status);

// What reading one event came to.
enum class EventOutcome : uint8_t {
  handled,       // a channel message or meta event was read (and handled)
  end_of_track,  // meta 2Fh
  broken,        // the event does not end within the track
};

// Reads the event at the reader's position (the delta time before it already
// read) and handles it: a channel message goes to music_message, a tempo
// event to seq_set_tempo; other meta events and system-exclusive events are
// skipped. Ending the track is left to the caller.
EventOutcome smf_event(TrackReader& reader, TrackState& track);

// Starts the Standard MIDI file image at `image` (normalised), readable up to
// offset `end` of its segment, at the format's default tempo (120 quarter notes a minute)
// until the file's own first tempo event. False when the image is refused;
// the sequencer is then idle.
bool smf_start(FarAddr image, uint32_t end);

// Sets up track slot `track` to read from offset `data` of `segment` up to
// `end`: the first delta time read, the track active. A track whose first
// delta time cannot be read is set up to end at its first step.
void seq_track_setup(TrackState& track, uint16_t segment, uint32_t data, uint32_t end);

// With the tracks set up: the sequence of `kind` plays from its first tick.
void seq_begin(uint8_t kind);

}  // namespace drv
