// Everything a MIDI interface sent on its cable, kept as a Standard MIDI
// File (format 0, one track) that any sequencer can read: --midi-out.
//
// Time: the file's clock is the emulated machine's, from power-on. 960 ticks
// a quarter at 500,000 us a quarter (written as the file's tempo) make a tick
// 520.8 us, finer than the 320 us a byte takes on the cable is coarse. Each
// message is stamped with the instant its last byte arrived (when a device on
// the cable could act on it), rounded to the nearest tick.
//
// What the stream holds is read as a device reads it (pc/midi/midi_stream.h):
// channel messages are written whole, each with its status byte; a system
// exclusive as an F0h event; system common and real-time messages as F7h
// ("escape") events of their own bytes, since a file has no other place for
// them, except active sensing (FEh), which only says the cable is alive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/midi/midi_listener.h"
#include "pc/midi/midi_stream.h"

namespace pc {
class Pc;
}

namespace host {

class MidiFileSink : public pc::MidiListener {
 public:
  static constexpr uint16_t kDivision = 960;               // ticks a quarter
  static constexpr uint32_t kTempo = 500000;               // microseconds a quarter
  static constexpr uint8_t kActiveSensing = 0xFE;

  // The file's tick nearest to the instant `at`.
  static uint64_t tick_of(pc::Ticks at);

  void midi_byte(pc::Ticks at, uint8_t byte) override;

  // The whole file, its end of track at the instant `end` (or at the last
  // event, if that came later).
  std::string file(pc::Ticks end) const;
  // The same if it is at most `most_bytes` long; else the file of the first
  // messages that fit, its track ending at the last of them; empty when not
  // even a track without messages fits.
  std::string file(pc::Ticks end, size_t most_bytes) const;
  // Messages kept so far.
  size_t events() const { return events_; }

 private:
  void event(uint64_t tick, const std::string& bytes);
  // The file around `track`: the tempo, then `track`'s events and end.
  static std::string assemble(const std::string& track);

  pc::MidiStream stream_;
  std::string track_;  // the events, each after its delta time
  std::vector<size_t> event_ends_;  // where each event ends in track_
  uint64_t last_tick_ = 0;
  size_t events_ = 0;
};

// The MIDI file of a run (--midi-out, Machine::midi_to_file): the file is
// opened when the run starts, the MPU-401's bytes are kept meanwhile, and
// finish() writes them.
class MidiFileOutput {
 public:
  // The file `path`, open and empty as `file` (which it owns); nothing
  // without one.
  MidiFileOutput(pc::Pc& pc, const std::string& path, std::FILE* file);
  ~MidiFileOutput();
  MidiFileOutput(const MidiFileOutput&) = delete;
  MidiFileOutput& operator=(const MidiFileOutput&) = delete;

  // Writes the file, its track ending at the present instant. Empty, or the
  // line that says why it could not be written. Nothing without a file.
  std::string finish();

 private:
  pc::Pc& pc_;
  std::string path_;
  std::FILE* file_ = nullptr;
  MidiFileSink sink_;
};

}  // namespace host
