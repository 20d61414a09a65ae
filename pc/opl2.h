// The OPL2 (YM3812) FM chip at ports 388h and 389h, as the AdLib card
// decodes it: a write to 388h latches the register index, a write to 389h
// stores the value in the register selected last, a read of 388h gives the
// status byte, whose unused low bits read 06h on the YM3812 (an OPL3 reads
// 00h there). Reads of 389h are not decoded by the chip (the bus reads FFh).
//
// The chip runs on the 3.58 MHz clock (oscillator / 4) and makes one sample
// every 72 clocks (49,716 Hz). Its two timers count up from registers 02h and
// 03h every 4 and 16 samples (80 us and 320 us) and raise the status flags
// 40h and 20h (with 80h) on overflow, under the mask, start and reset bits of
// register 04h. A timer reloads the preset it was started with at each
// overflow (a preset written while it runs takes effect at its next start).
// The sound itself comes from an emulator core (opl2_core.h); before any
// write changes it, the chip renders up to the present instant, so every
// note starts on its exact sample. The YM3812 plays only sines until bit 5
// of register 01h is set: the chip itself gates what the core hears of the
// waveform select registers E0h-F5h, so every core agrees with the chip
// (an OPL3 model, for one, would play the selected waveforms regardless).
//
// With `threaded`, the core runs on a worker thread (opl2_worker.h) from the
// first register write that keys a note on (a key-on bit of B0h-B8h, or a
// drum of BDh in rhythm mode): until then every operator is off, and the
// little work the core has (none, while the frequencies stand at 0 as a
// driver sets them up) is done on the chip's own thread, so a chip that
// sounds no note starts no thread. The chip hands the worker the same
// writes and sample requests in the same order, and its samples are
// collected by the listener (SoundSource::collect).
//
// The chip needs time between accesses: 12 clocks (3.3 us) after an index
// write and 84 clocks (23 us) after a data write. Writes that come sooner are
// counted, so tests can assert that the program waits as it must.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/audio/sound_source.h"
#include "pc/opl2_core.h"
#include "pc/opl2_worker.h"

namespace pc {

class Pc;

class Opl2 : public SoundSource {
 public:
  static constexpr uint16_t kIndexPort = 0x388;
  static constexpr uint16_t kDataPort = 0x389;
  static constexpr int kRegisters = 256;
  static constexpr Ticks kSampleTicks = kOplSampleDivider;       // 288
  static constexpr Ticks kTimer1Step = 4 * kSampleTicks;         // 80.5 us
  static constexpr Ticks kTimer2Step = 16 * kSampleTicks;        // 321.8 us
  static constexpr Ticks kAfterIndex = 12 * kOplDivider;         // 3.35 us
  static constexpr Ticks kAfterData = 84 * kOplDivider;          // 23.5 us
  // Bits 1 and 2 of the YM3812's status, set whatever the timers do.
  static constexpr uint8_t kStatusLowBits = 0x06;
  // Register 01h bit 5: the waveform select registers take effect.
  static constexpr uint8_t kWaveformEnable = 0x20;

  // Told of every register write: the index selected and the value.
  using WriteLog = std::function<void(uint8_t index, uint8_t value)>;

  // The chip with the named emulator core (opl2_core.h), on its ports.
  Opl2(Pc& pc, const std::string& core, bool threaded = false);

  // The value last written to a register (0 after power-on).
  uint8_t reg(uint8_t index) const { return regs_[index]; }
  // The register index that the next data write goes to.
  uint8_t index_latch() const { return index_; }
  // Register writes (writes of the data port) since power-on.
  uint64_t write_count() const { return writes_; }
  // Accesses that came sooner than the chip allows after the one before.
  uint64_t early_writes() const { return early_writes_; }
  // What a read of the status port gives now.
  uint8_t status() const;

  void set_write_log(WriteLog log) { log_ = std::move(log); }
  // The core goes to a thread of its own at the first key-on, as with
  // `threaded` (the sound is the same).
  void use_synthesis_thread() { threaded_ = true; }
  // Whether the core's thread has started.
  bool synthesis_thread_started() const { return worker_ != nullptr; }

  // Whether the waveform select bits (E0h-F5h) are in force: bit 5 of
  // register 01h. Without it every operator plays a sine.
  bool waveforms_enabled() const { return regs_[0x01] & kWaveformEnable; }

 protected:
  // SoundSource: the core's samples, one every kSampleTicks.
  void produce(Ticks from, Ticks to, std::vector<float>& out) override;
  size_t take_owed() override;
  void collect(size_t count, std::vector<float>& out) override;

 private:
  struct Timer {
    bool running = false;
    bool masked = false;
    bool flag = false;
    Ticks started = 0;     // when counting began from `count`
    Ticks cleared = 0;     // when the flag was last reset
    Ticks step = 0;
    uint8_t count = 0;     // the preset in register 02h / 03h when started
    // Sets the flag if the timer has overflowed by `now`.
    void catch_up(Ticks now);
  };

  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);
  void write_register(uint8_t index, uint8_t value);
  void check_spacing(Ticks earliest_gap);
  // What the core receives for register `index`: the waveform selects only
  // while the test register enables them.
  uint8_t core_value(uint8_t index) const;
  void core_write(uint8_t index, uint8_t value);

  Pc& pc_;
  std::unique_ptr<Opl2Core> core_;       // on the chip's thread, or
  std::unique_ptr<Opl2Worker> worker_;   // on its own, from the first key-on with threaded_
  bool threaded_;
  size_t owed_ = 0;                      // samples asked of the worker since the last take
  uint8_t index_ = 0;
  std::array<uint8_t, kRegisters> regs_{};
  uint64_t writes_ = 0;
  uint64_t early_writes_ = 0;
  Ticks last_access_ = 0;
  Ticks required_gap_ = 0;
  bool accessed_ = false;
  mutable Timer timers_[2];
  WriteLog log_;
};

}  // namespace pc
