// Whatever is plugged into a MIDI interface's MIDI OUT: a synthesiser, a
// recorder. It hears the bytes one by one, each at the instant its last bit
// arrived on the cable, in the order they were sent; the interface knows
// nothing of who listens.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

class MidiListener {
 public:
  virtual ~MidiListener() = default;
  // One byte of the stream, arrived at `at` (never earlier than the last).
  virtual void midi_byte(Ticks at, uint8_t byte) = 0;
};

}  // namespace pc
