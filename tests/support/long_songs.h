// Songs that reach past one 64 KiB segment or have many tracks, written for
// the tests of their playback, with the instants their notes begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct TimedSong {
  std::string bytes;
  std::vector<double> onsets;  // seconds from the start, in order, as the driver's timer counts them
};

// A format-1 MIDI file of about `size` bytes: a conductor track (`tempo` us
// a quarter, 96 ticks) and one long track of `notes` short notes 48 ticks
// apart, text events between them carrying the track on past 64 KiB (its
// chunk length has a high word), and one note-on lying across file offset
// 65,536 (its status byte before it, its data bytes after).
TimedSong long_track_midi(int notes, size_t size, uint32_t tempo = 250000);

// A format-1 MIDI file of `tracks` tracks (at most 64, at 250,000 us a
// quarter), each with one short note of its own, the notes 48 ticks apart in
// an order that is not the tracks' order.
TimedSong many_track_midi(int tracks);

// A CMF file of about `size` bytes at 96 clock ticks a second, one audible
// instrument, its music block `notes` short notes 12 ticks apart with text
// events between them carrying it on past 64 KiB.
TimedSong long_cmf(int notes, size_t size);

}  // namespace test_support
