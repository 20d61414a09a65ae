// A reader of Standard MIDI Files by the format's own rules (running status,
// meta, exclusive and escape events), for what korvun writes of the MPU-401.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

struct SmfEvent {
  uint64_t tick;
  Bytes bytes;  // a channel message whole; F0h/F7h and the data of an exclusive or escape; FFh type data of a meta
};

struct Smf {
  int format = -1, tracks = 0, division = 0;
  std::vector<SmfEvent> events;  // of the first track
  std::string error;             // empty when the file was read whole
};

// The file's header and first track.
Smf read_smf(const std::string& file);
// The events that are not meta events.
std::vector<SmfEvent> messages_of(const Smf& smf);

}  // namespace test_support
