// A machine with a Sound Blaster, and the card's ports as a test drives them:
// bounded waits on the DSP's status bits, as a driver waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "pc/pc.h"

namespace sb_test {

inline pc::PcConfig card_config(pc::SoundBlaster kind, uint16_t base, int irq, bool sound = false,
                                bool filters = true) {
  pc::PcConfig config;
  config.sound_blaster = kind;
  config.sb_port = base;
  config.sb_irq = irq;
  config.sound = sound;
  config.analog_filters = filters;
  return config;
}

struct Card {
  explicit Card(pc::SoundBlaster kind = pc::SoundBlaster::pro, uint16_t base = 0x220, int irq = 7,
                bool sound = false, bool filters = true)
      : pc(card_config(kind, base, irq, sound, filters)), base(base) {}

  uint8_t in(uint16_t offset) { return pc.in(uint16_t(base + offset)); }
  void out(uint16_t offset, uint8_t value) { pc.out(uint16_t(base + offset), value); }

  // A byte to the DSP once it can take it; the instant it was written.
  pc::Ticks write(uint8_t value) {
    for (int i = 0; i < 1000 && (in(0xC) & 0x80); ++i) {
    }
    const pc::Ticks at = pc.now();
    out(0xC, value);
    return at;
  }
  // A command and its argument bytes; the instant of the last byte.
  pc::Ticks send(std::initializer_list<uint8_t> bytes) {
    pc::Ticks at = pc.now();
    for (uint8_t b : bytes) at = write(b);
    return at;
  }
  // The next byte from the DSP, or -1 if none comes within a millisecond.
  int read() {
    for (int i = 0; i < 1000; ++i)
      if (in(0xE) & 0x80) return in(0xA);
    return -1;
  }
  void reset() {
    out(0x6, 1);
    out(0x6, 0);
    ASSERT_EQ(read(), 0xAA);
  }

  pc::Pc pc;
  uint16_t base;
};

// Channel 1 programmed for a transfer of `count` bytes at `linear`; the
// mode's channel bits are set here (48h single read, 58h auto-initialised
// read, 44h single write...).
inline void program_dma(pc::Pc& pc, uint8_t mode, uint32_t linear, uint16_t count) {
  pc.out(0x0A, 0x05);
  pc.out(0x0B, uint8_t((mode & 0xFC) | 1));
  pc.out(0x0C, 0x00);
  pc.out(0x02, uint8_t(linear));
  pc.out(0x02, uint8_t(linear >> 8));
  pc.out(0x83, uint8_t(linear >> 16));
  pc.out(0x03, uint8_t(count - 1));
  pc.out(0x03, uint8_t((count - 1) >> 8));
  pc.out(0x0A, 0x01);
}

// The sample period of a time constant: tick k of a transfer started at
// `start` falls at start + k * period, exactly.
inline pc::Ticks tick_at(pc::Ticks start, uint8_t tc, uint64_t k) {
  return start + k * pc::Dsp::period_numerator(tc) / pc::kOscillatorDen;
}

}  // namespace sb_test
