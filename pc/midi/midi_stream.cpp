#include "pc/midi/midi_stream.h"

namespace pc {

uint8_t midi_data_bytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: return 2;
    case 0xC0:
    case 0xD0: return 1;
    default: break;
  }
  switch (status) {
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
  }
}

bool MidiStream::complete(std::vector<uint8_t>& bytes) {
  message_.swap(bytes);
  bytes.clear();
  return true;
}

bool MidiStream::feed(uint8_t byte) {
  if (byte >= 0xF8) {  // real time: a message by itself, nothing else disturbed
    message_.assign(1, byte);
    return true;
  }
  if (byte & 0x80) {
    const bool was_exclusive = exclusive_;
    exclusive_ = false;
    if (byte == 0xF7) {
      if (!was_exclusive || overlong_) return false;
      gathered_.push_back(byte);
      return complete(gathered_);
    }
    gathered_.assign(1, byte);
    needed_ = midi_data_bytes(byte);
    if (byte < 0xF0) {
      running_ = byte;
    } else {
      running_ = 0;  // system messages cancel running status
      if (byte == 0xF0) {
        exclusive_ = true;
        overlong_ = false;
        return false;
      }
    }
    if (needed_ == 0) return complete(gathered_);
    return false;
  }
  if (exclusive_) {
    if (gathered_.size() >= kMaxExclusive) overlong_ = true;
    if (!overlong_) gathered_.push_back(byte);
    return false;
  }
  if (needed_ == 0) {  // a new message in running status, or a stray byte
    if (running_ == 0) return false;
    gathered_.assign(1, running_);
    needed_ = midi_data_bytes(running_);
  }
  gathered_.push_back(byte);
  if (--needed_ != 0) return false;
  return complete(gathered_);
}

}  // namespace pc
