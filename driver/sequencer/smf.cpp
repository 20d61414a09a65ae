// Standard MIDI file playback: the start of a sequence from the header and
// its track chunks, and the reader of the track events, which the CMF music
// block shares.
//
// The image is read in place and carries no size, so every read is bounded:
// a track reads only inside its own chunk and inside the image, and a track
// whose events run past that end stops there as if its end-of-track event
// had been read.
#include "driver/sequencer/smf.h"

#include "driver/core/driver_data.h"
#include "driver/files/files.h"
#include "driver/fm/rhythm.h"
#include "driver/fm/voices.h"
#include "driver/sequencer/sequencer.h"

namespace drv {

namespace {

constexpr uint8_t SMF_HEADER_MAGIC[4] = {0x4D, 0x54, 0x68, 0x64};  // "MThd"
constexpr uint8_t SMF_TRACK_MAGIC[4] = {0x4D, 0x54, 0x72, 0x6B};   // "MTrk"
constexpr uint16_t SMF_FORMAT_LOW = 9;    // the byte of the format word that is examined
constexpr uint8_t SMF_LAST_FORMAT = 1;    // formats 0 and 1 play
constexpr uint16_t SMF_TRACK_COUNT = 10;
constexpr uint16_t SMF_DIVISION = 12;
constexpr uint16_t CHUNK_LENGTH = 4;

constexpr uint8_t TEMPO_BYTES = 3;
// The tempo of a Standard MIDI file until its first tempo event: 500,000
// microseconds a quarter note, 120 quarter notes a minute.
constexpr uint32_t SMF_DEFAULT_TEMPO = 500000;

// The byte at `offset` from the start of the image's segment.
FarAddr image_byte(uint16_t segment, uint32_t offset) { return far_advance(FarAddr{0, segment}, offset); }

// The bytes at `offset` (the callers keep offset + 4 within the image).
bool magic_at(uint16_t segment, uint32_t offset, const uint8_t (&magic)[4]) {
  for (uint16_t i = 0; i < 4; ++i)
    if (far_read8(image_byte(segment, offset + i)) != magic[i]) return false;
  return true;
}

uint16_t be16(uint16_t segment, uint32_t offset) {
  const uint8_t high = far_read8(image_byte(segment, offset));
  return uint16_t((high << 8) | far_read8(image_byte(segment, offset + 1)));
}

// The two bytes of a word exchanged. Out of line, so that the compiler does
// not join two of them into one 32-bit swap, an instruction the 386 lacks.
[[gnu::noinline]] uint16_t swap_bytes(uint16_t w) { return uint16_t((w << 8) | (w >> 8)); }

// A big-endian 32-bit number, read as two words.
uint32_t be32(uint16_t segment, uint32_t offset) {
  const uint16_t high = swap_bytes(far_read16(image_byte(segment, offset)));
  const uint16_t low = swap_bytes(far_read16(image_byte(segment, offset + 2)));
  return (uint32_t(high) << 16) | low;
}

// Skips `count` bytes of the track; false when they run past its end.
bool skip(TrackReader& reader, uint32_t count) {
  if (count > reader.end - reader.position) {
    reader.ok = false;
    return false;
  }
  reader.position += count;
  return true;
}

EventOutcome meta_event(TrackReader& reader) {
  const uint8_t type = reader.next();
  if (!reader.ok) return EventOutcome::broken;
  if (type == META_END_OF_TRACK) return EventOutcome::end_of_track;
  if (type == META_TEMPO) {
    reader.next();  // the length byte: three tempo bytes follow whatever it says
    uint32_t tempo = 0;
    for (uint8_t i = 0; i < TEMPO_BYTES; ++i) tempo = (tempo << 8) | reader.next();
    if (!reader.ok) return EventOutcome::broken;
    seq_set_tempo(tempo);
    return EventOutcome::handled;
  }
  uint32_t length = 0;
  if (!smf_read_vlq(reader, length) || !skip(reader, length)) return EventOutcome::broken;
  return EventOutcome::handled;
}

}  // namespace

bool smf_read_vlq(TrackReader& reader, uint32_t& value) {
  value = 0;
  for (uint8_t i = 0; i < VLQ_MOST_BYTES; ++i) {
    const uint8_t b = reader.next();
    if (!reader.ok) return false;
    value = (value << 7) | (b & 0x7Fu);
    if ((b & MIDI_STATUS_BIT) == 0) return true;
  }
  // A fifth byte would be needed: not a quantity of the file format.
  reader.ok = false;
  return false;
}

uint8_t midi_data_bytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
      return 2;
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 0;
  }
}

EventOutcome smf_event(TrackReader& reader, TrackState& track) {
  const uint8_t first = reader.next();
  if (!reader.ok) return EventOutcome::broken;

  if (first == MIDI_META) return meta_event(reader);  // running status stays as it is

  if (first == MIDI_SYSEX || first == MIDI_SYSEX_ESCAPE) {
    // A system-exclusive message is its length and that many bytes; it goes
    // nowhere, and like a meta event it leaves the running status alone.
    uint32_t length = 0;
    if (!smf_read_vlq(reader, length) || !skip(reader, length)) return EventOutcome::broken;
    return EventOutcome::handled;
  }

  uint8_t status;
  uint8_t d1 = 0;
  uint8_t d2 = 0;
  uint8_t remaining;
  if (first & MIDI_STATUS_BIT) {
    status = first;
    track.running_status = status;
    remaining = midi_data_bytes(status);
    if (remaining > 0) {
      d1 = reader.next();
      --remaining;
    }
  } else {
    status = track.running_status;
    if (status == 0) return EventOutcome::handled;  // no status in force: the byte means nothing
    d1 = first;
    remaining = midi_data_bytes(status);
    if (remaining > 0) --remaining;
  }
  if (remaining > 0) d2 = reader.next();
  if (!reader.ok) return EventOutcome::broken;
  music_message(status, d1, d2);
  return EventOutcome::handled;
}

void seq_begin(uint8_t kind) {
  Sequencer& seq = drv_data().seq;
  seq.image_kind = kind;
  seq.sequence_playing = 1;
  seq.tick_in_beat = 0;
  seq.beat_count = 0;
  seq.pass_ticks = 0;
}

void seq_track_setup(TrackState& track, uint16_t segment, uint32_t data, uint32_t end) {
  track.running_status = 0;
  track.end = end;
  TrackReader reader{segment, data, end, true};
  uint32_t delta = 0;
  if (data < end && smf_read_vlq(reader, delta)) {
    track.wait = delta;
    track.position = reader.position;
  } else {
    // Nothing to read: the first step finds the end.
    track.wait = 0;
    track.position = end;
  }
  track.active = TRACK_ACTIVE;
}

bool smf_start(FarAddr image, uint32_t end) {
  DriverData& data = drv_data();
  Sequencer& seq = data.seq;
  fm_reset();
  seq.sequence_playing = 0;
  // A rhythm flag left set by an earlier sequence starts this one in rhythm
  // mode. The reset has just loaded program 0 into voices 6 to 8, so the
  // drums are set up again with their own sounds rather than played on
  // whatever those voices hold.
  if (data.fm.rhythm_flag == 1) fm_rhythm_mode(1);
  seq.image_start = image;
  seq.image_end = end;
  // The tracks of an earlier image are ended before anything else, so that
  // nothing can step them through this one.
  for (TrackState& track : seq.tracks) track.active = 0;

  const uint16_t segment = image.seg;
  const uint32_t header = image.off;
  if (header + SMF_HEADER_BYTES > end) return false;
  if (!magic_at(segment, header, SMF_HEADER_MAGIC)) return false;
  if (far_read8(image_byte(segment, header + SMF_FORMAT_LOW)) > SMF_LAST_FORMAT) return false;
  uint16_t count = be16(segment, header + SMF_TRACK_COUNT);
  if (count > SEQ_TRACK_SLOTS) count = SEQ_TRACK_SLOTS;  // the rest are not played
  seq.track_count = count;
  seq.ticks_per_quarter = be16(segment, header + SMF_DIVISION);

  uint32_t chunk = header + SMF_HEADER_BYTES;
  for (uint16_t t = 0; t < count; ++t) {
    if (chunk + SMF_CHUNK_HEADER_BYTES > end) return false;
    if (!magic_at(segment, chunk, SMF_TRACK_MAGIC)) return false;
    const uint32_t track_data = chunk + SMF_CHUNK_HEADER_BYTES;
    // The length in all its 32 bits; a chunk that runs past the image ends
    // with it, and nothing follows it.
    const uint32_t length = be32(segment, chunk + CHUNK_LENGTH);
    const uint32_t next = length < end - track_data ? track_data + length : end;
    seq_track_setup(seq.tracks[t], segment, track_data, next);
    chunk = next;
  }

  // The file's music runs at the default tempo until its own first tempo
  // event, never at whatever rate an earlier sequence left in force.
  seq_set_tempo(SMF_DEFAULT_TEMPO);
  seq_begin(IMAGE_KIND_MIDI);
  return true;
}

}  // namespace drv
