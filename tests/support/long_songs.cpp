#include "tests/support/long_songs.h"

#include "driver/sequencer/cmf.h"
#include "driver/sequencer/sequencer.h"
#include "tests/support/sequence_images.h"

namespace test_support {
namespace {

constexpr double kTimerHz = 1193182.0;
constexpr uint32_t kTempo = 250000;  // us a quarter for many_track_midi: 240 quarter notes a minute
constexpr uint16_t kDivision = 96;
constexpr int kNote = 72;

std::string note_on() { return bytes({0x90, kNote, 120}); }
std::string note_off() { return bytes({0x80, kNote, 0}); }

// A text event of `length` bytes after delta time 0.
std::string text_event(size_t length) { return vlq(0) + bytes({0xFF, 0x01}) + vlq(uint32_t(length)) + std::string(length, 'x'); }

// The length of text whose whole event (delta, FFh 01h, length, text) is `event_bytes` long.
size_t text_for(size_t event_bytes) {
  size_t length = event_bytes > 8 ? event_bytes - 8 : 0;
  while (text_event(length + 1).size() <= event_bytes) ++length;
  return length;
}

// A track of notes `spacing` ticks apart, each `spacing / 2` long, with text
// events after each that fill it to about `padding` bytes a note. `at` is the
// file offset of the track's data; the note-on that would reach past offset
// 65,536 is moved so that its status byte is the last before it.
std::string padded_notes(int notes, uint32_t spacing, size_t padding, size_t at) {
  std::string events = vlq(0) + bytes({0xC0, 0});
  for (int i = 0; i < notes; ++i) {
    events += vlq(i == 0 ? 0 : spacing / 2) + note_on() + vlq(spacing / 2) + note_off();
    if (i + 1 == notes) break;
    size_t fill = padding;
    const size_t next_status = at + events.size() + fill + vlq(spacing / 2).size();
    const size_t here = at + events.size();
    if (here + 16 < 0xFFFF && next_status >= 0xFFFF) fill = 0xFFFF - vlq(spacing / 2).size() - here;
    events += text_event(text_for(fill));
  }
  return events + end_of_track();
}

}  // namespace

TimedSong long_track_midi(int notes, size_t size, uint32_t tempo) {
  TimedSong song;
  const uint32_t spacing = 48;
  const std::string conductor = mtrk(vlq(0) + tempo_event(tempo) + vlq(spacing * notes) + bytes({0xFF, 0x2F, 0x00}));
  const size_t data_at = 14 + conductor.size() + 8;
  const std::string track = padded_notes(notes, spacing, size / size_t(notes - 1), data_at);
  song.bytes = smf(1, kDivision, {conductor, mtrk(track)});
  const double tick = drv::seq_tempo_divisor(tempo, kDivision) / kTimerHz;
  for (int i = 0; i < notes; ++i) song.onsets.push_back(i * spacing * tick);
  return song;
}

TimedSong many_track_midi(int tracks) {
  TimedSong song;
  const uint32_t spacing = 48;
  std::vector<std::string> chunks;
  for (int t = 0; t < tracks; ++t) {
    // Track t plays in slot (7 t) mod tracks: 7 and the count share no factor
    // for the counts used, so every slot is taken once.
    const uint32_t slot = uint32_t(7 * t % tracks);
    std::string events = t == 0 ? vlq(0) + tempo_event(kTempo) : "";
    events += vlq(slot * spacing) + note_on() + vlq(spacing / 2) + note_off() + end_of_track();
    chunks.push_back(mtrk(events));
  }
  song.bytes = smf(1, kDivision, chunks);
  const double tick = drv::seq_tempo_divisor(kTempo, kDivision) / kTimerHz;
  for (int i = 0; i < tracks; ++i) song.onsets.push_back(i * spacing * tick);
  return song;
}

TimedSong long_cmf(int notes, size_t size) {
  TimedSong song;
  const uint32_t spacing = 12;
  CmfSpec spec;
  spec.clock_ticks = 96;
  // Both operators at once to full level, sustained while the key is down,
  // released at once.
  spec.instruments = {CmfInstrument{{0x21, 0x21, 0x20, 0x00, 0xF2, 0xF2, 0x4F, 0x4F, 0x00, 0x00, 0x06}}};
  const size_t music_at = kCmfInstrumentOffset + 16;
  spec.music = padded_notes(notes, spacing, size / size_t(notes - 1), music_at);
  song.bytes = cmf(spec);
  const double tick = drv::cmf_clock_divisor(spec.clock_ticks) / kTimerHz;
  for (int i = 0; i < notes; ++i) song.onsets.push_back(i * spacing * tick);
  return song;
}

}  // namespace test_support
