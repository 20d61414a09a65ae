// A receiver's reading of a MIDI byte stream: bytes in, whole messages out.
// It follows the rules a MIDI device's input follows, since a sender may use
// any of them:
// - running status: a channel message's data bytes without a status byte
//   belong to the channel status in force (set by every channel status,
//   cleared by system exclusive and system common messages);
// - system real-time bytes (F8h-FFh) are messages of their own wherever they
//   come, even inside another message, which goes on around them;
// - system exclusive runs from F0h to F7h; any other status byte but a real-
//   time one ends it unfinished, and it is dropped;
// - data bytes that belong to no message are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// The data bytes a status byte's message carries (0 for a real-time byte and
// for F4h-F7h; an exclusive's length is open, also 0 here).
uint8_t midi_data_bytes(uint8_t status);

class MidiStream {
 public:
  // Exclusives longer than this are dropped whole.
  static constexpr size_t kMaxExclusive = 65536;

  // Takes the next byte; true when it completes a message, which message()
  // then holds whole: status first (also when it came in running status),
  // an exclusive from F0h to F7h.
  bool feed(uint8_t byte);
  const std::vector<uint8_t>& message() const { return message_; }

 private:
  bool complete(std::vector<uint8_t>& bytes);

  uint8_t running_ = 0;        // channel status in force, 0 = none
  uint8_t needed_ = 0;         // data bytes the message being gathered still lacks
  bool exclusive_ = false;     // inside F0h ... F7h
  bool overlong_ = false;      // the exclusive being gathered is past kMaxExclusive
  std::vector<uint8_t> gathered_;
  std::vector<uint8_t> message_;
};

}  // namespace pc
