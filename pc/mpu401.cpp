#include "pc/mpu401.h"

#include <algorithm>

#include "pc/pc.h"

namespace pc {

Mpu401::Mpu401(Pc& pc) : pc_(pc) {
  pc_.io().claim(
      kDataPort, kStatusPort,
      [this](uint16_t port) { return port == kDataPort ? read_data() : status(); },
      [this](uint16_t port, uint8_t value) {
        if (port == kDataPort)
          write_data(value);
        else
          command(value);
      });
}

void Mpu401::add_listener(MidiListener* listener) { listeners_.push_back(listener); }

void Mpu401::remove_listener(MidiListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

bool Mpu401::busy() const { return pc_.now() < busy_until_; }

void Mpu401::busy_until(Ticks until) { busy_until_ = std::max(busy_until_, until); }

uint8_t Mpu401::status() const {
  uint8_t s = kStatusOtherBits;
  if (busy()) s |= kOutputBusy;
  if (for_computer_.empty() || for_computer_.front().from > pc_.now()) s |= kNoInput;
  return s;
}

uint8_t Mpu401::read_data() {
  if (!for_computer_.empty() && for_computer_.front().from <= pc_.now()) {
    last_read_ = for_computer_.front().byte;
    for_computer_.pop_front();
  }
  return last_read_;
}

void Mpu401::write_data(uint8_t value) {
  if (!uart_) return;
  const Ticks now = pc_.now();
  if (busy()) ++early_writes_;
  const Ticks arrival = std::max(now, line_free_) + kByteTime;
  line_free_ = arrival;
  busy_until(arrival);
  const uint64_t line = line_;
  pc_.clock().schedule_at(arrival, [this, line, value] { arrive(line, value); });
}

void Mpu401::arrive(uint64_t line, uint8_t byte) {
  if (line != line_) return;  // sent before a reset cut the line
  ++sent_;
  const Ticks now = pc_.now();
  for (MidiListener* l : listeners_) l->midi_byte(now, byte);
}

void Mpu401::command(uint8_t value) {
  const Ticks now = pc_.now();
  if (busy()) ++early_writes_;
  if (uart_) {
    if (value != kReset) return;
    uart_ = false;
    ++line_;
    line_free_ = now;
    busy_until_ = now + kResetTime;
    return;
  }
  if (value == kReset) {
    busy_until_ = now + kResetTime;
    answer(busy_until_, kAcknowledge);
    return;
  }
  const Ticks done = now + kCommandTime;
  busy_until(done);
  answer(done, kAcknowledge);
  switch (value) {
    case kUartMode: uart_ = true; break;
    case kVersionRequest: answer(done, kVersion); break;
    case kRevisionRequest: answer(done, kRevision); break;
    default: break;
  }
}

}  // namespace pc
