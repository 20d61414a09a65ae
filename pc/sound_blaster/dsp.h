// The Sound Blaster's digital sound processor: the DSP of the Sound Blaster
// 2.0 (version 2.01) or of the Sound Blaster Pro 2 (version 3.02), at the
// card's base port, on one interrupt line and on DMA channel 1. The chip is
// a microcontroller; what follows is how its firmware behaves (as read from
// version 3.02's; version 2.01 is taken to behave alike in all of it).
//
// Ports (base + offset):
//   6h  write: reset. Writing 1 holds the DSP in reset (every transfer
//       stops, the speaker goes off, the interrupt line drops); writing 0
//       lets it start again, and kResetDelay later the byte AAh waits in
//       the read buffer. Until then the DSP takes no byte and shows busy.
//       The start-up sets time constant 9Ch and block size 07FFh again.
//   Ah  read: the oldest byte of the read buffer (the last byte read again
//       when it is empty).
//   Ch  write: a command or its next argument byte; read: write status, bit 7
//       set while the DSP has not yet taken the last byte (kWriteBusy after
//       each write), the other bits read 1.
//   Eh  read: read-buffer status, bit 7 set while a byte waits, the other
//       bits 1; the read also acknowledges the DSP's interrupt (the line
//       drops).
//
// Commands are a table of (command byte, argument bytes, handler, whether
// it is taken during a transfer); lengths are "length - 1", low byte first.
//   10h d      direct output of one sample    20h  direct input of one
//   14h lo hi  single-cycle 8-bit output      1Ch  auto-init 8-bit output
//   24h lo hi  single-cycle 8-bit input       2Ch  auto-init 8-bit input
//   74h/75h lo hi  4-bit ADPCM output         7Dh  auto-init, with reference
//   76h/77h lo hi  2.6-bit ("3-bit") ADPCM    7Fh  auto-init, with reference
//   16h/17h lo hi  2-bit ADPCM                1Fh  auto-init, with reference
//              (the odd command of each pair: its first byte is the
//              reference sample)
//   40h tc     time constant                  48h lo hi  auto-init block size - 1
//   80h lo hi  silence for length + 1 sample periods, then the interrupt
//   D0h halt (the sample clock stops where it is), D4h continue it,
//   DAh end auto-init at the end of the current block
//   D1h/D3h speaker on (the DAC goes to 80h) / off, D8h status (FFh on, 00h off)
//   E0h d      identification: answers d inverted
//   E1h        version: major, then minor
// While a transfer runs (not halted), 40h, 48h, 80h and the E0h group are
// not taken: the firmware drops the byte, and their argument bytes then
// arrive as commands (counted in ignored_commands()). A single-cycle
// command during a transfer only sets the length of the block that follows
// the current one (the transfer goes on as it was, single-cycle from then
// on); an auto-init command starts over at once. Every other byte is
// recorded (unknown_commands(), last_unknown_command()) and otherwise
// ignored, as the chip ignores what it does not decode.
//
// Timing. The time constant sets the DSP's sample clock: one tick every
// 256 - tc microseconds, kept as an exact fraction of the oscillator so
// that no drift accumulates; the first tick comes one period after the
// command. At each tick of an 8-bit transfer the DSP moves one byte through
// the 8237's transfer() and puts it on the DAC; after the tick that moved
// byte length + 1 it raises its interrupt line, and either stops
// (single-cycle) or goes on with the next block at the next tick. ADPCM
// transfers play one code a tick and fetch a byte on the tick after a
// byte's last code; a reference byte is fetched and put on the DAC by the
// command itself. The length counts bytes (the reference among them); the
// interrupt comes on the tick after the last code. As in the firmware, the
// byte fetched by a command without reference, or at the start of a
// following block, plays one code fewer than a byte fetched on a tick (for
// the 4-bit pack the command's byte plays three: high, low, high nibble).
// Terminal count and the controller's own auto-initialise are the 8237's
// business; if the channel cannot serve a byte (masked, disabled) the DSP
// waits for it, asserting DREQ, and goes on when it can.
//
// Every sample put on the DAC (unsigned, 80h the centre) sets the DAC's
// level at its instant as (s - 128) / 128; with the speaker off the output
// is muted (level 0) while the DSP runs on. Recording takes its samples
// from an input (silence, 80h, unless one is given); the recording commands
// leave the DAC at FFh, as the firmware uses the DAC's port for the input.
//
// Nothing runs per sample: the DSP works out what is due whenever anyone
// looks (its own ports, the DMA controller's ports, the DAC's samples being
// taken) and schedules a clock event only at the end of each block, where
// the interrupt is due, and, while it waits on a channel that cannot serve
// it, a look every kStallPoll.
//
// Interrupt line 2: on the AT bus the card's IRQ 2 pin is the slave 8259's
// line 1 (IRQ 9, vector 71h), whose BIOS handler acknowledges the slave and
// issues int 0Ah, so software that hooks vector 0Ah, as on an XT, is
// reached (Pic maps line 2 to 9; the BIOS holds the int 71h handler).
//
// Not modelled: high-speed modes (90h/91h/98h/99h), the MIDI port (30h-38h),
// the on-chip RAM and test commands (50h-51h, E2h, E4h/E8h, F0h-F8h),
// stereo output through the Pro mixer's stereo switch, the time a command
// holds the sample clock, and the busy bit's own toggling during a transfer.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/audio/dac.h"
#include "pc/clock.h"
#include "pc/sound_blaster/adpcm.h"

namespace pc {

class Pc;

class Dsp {
 public:
  struct Version {
    uint8_t major;
    uint8_t minor;
  };
  static constexpr Version kSoundBlaster2 = {2, 1};
  static constexpr Version kSoundBlasterPro2 = {3, 2};

  static constexpr uint16_t kResetPort = 0x6;
  static constexpr uint16_t kReadDataPort = 0xA;
  static constexpr uint16_t kWritePort = 0xC;
  static constexpr uint16_t kReadStatusPort = 0xE;
  static constexpr int kDmaChannel = 1;
  static constexpr uint8_t kResetAnswer = 0xAA;
  static constexpr uint8_t kStartTimeConstant = 0x9C;
  static constexpr uint16_t kStartBlockLength = 0x07FF;

  // From the release of reset to the AAh in the read buffer.
  static constexpr Ticks kResetDelay = ticks_from_us(100);
  // How long the DSP takes to pick up a byte written to it.
  static constexpr Ticks kWriteBusy = ticks_from_us(4);
  // While the DSP waits on a channel that does not serve it, how often it
  // looks again.
  static constexpr Ticks kStallPoll = ticks_from_ms(1);

  // What a byte of a transfer holds.
  enum class Pack : uint8_t { pcm8, adpcm4, adpcm26, adpcm2 };
  // What the DSP is doing.
  enum class Job : uint8_t { idle, silence, output, input };

  // The sample to record at an instant (8-bit unsigned).
  using Input = std::function<uint8_t(Ticks when)>;

  // The DSP at `base`, raising `irq` (one of 2, 3, 5, 7, 10).
  Dsp(Pc& pc, uint16_t base, int irq, Version version);
  Dsp(const Dsp&) = delete;
  Dsp& operator=(const Dsp&) = delete;

  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  Version version() const { return version_; }
  // The converter the DSP drives; it joins the output as the voice input.
  Dac& dac() { return dac_; }

  // Where recorded samples come from (nullptr: silence).
  void set_input(Input input) { input_ = std::move(input); }

  // Works out everything due up to the present.
  void catch_up();

  // --- State, for tests (as of the last catch_up) ---------------------------
  Job job() const { return job_; }
  Pack pack() const { return pack_; }
  bool auto_initialise() const { return auto_init_; }
  bool halted() const { return halted_; }
  // Waiting for the DMA channel to serve a byte.
  bool stalled() const { return stalled_; }
  bool speaker_on() const { return speaker_; }
  uint8_t time_constant() const { return time_constant_; }
  uint16_t block_length() const { return block_length_; }
  // The sample last put on the DAC (heard only with the speaker on).
  uint8_t dac_sample() const { return sample_; }
  // Whether the DSP holds its interrupt line high (not yet acknowledged).
  bool interrupt_raised() const { return irq_raised_; }
  // Interrupts raised since power-on.
  uint64_t interrupts() const { return interrupts_; }
  // Command bytes the DSP does not model, and the last of them.
  uint64_t unknown_commands() const { return unknown_commands_; }
  uint8_t last_unknown_command() const { return last_unknown_; }
  // Known command bytes dropped because a transfer was running.
  uint64_t ignored_commands() const { return ignored_commands_; }
  // Bytes written while the DSP still showed busy.
  uint64_t early_writes() const { return early_writes_; }
  // The sample period of a time constant in oscillator ticks, exactly
  // numerator / kOscillatorDen.
  static uint64_t period_numerator(uint8_t time_constant) { return uint64_t(256 - time_constant) * 315; }

 private:
  struct Command {
    uint8_t code;
    uint8_t args;
    bool during_transfer;  // taken while a transfer runs
    void (*run)(Dsp& dsp, const uint8_t* args);
  };
  static const Command kCommands[];
  static const Command* find_command(uint8_t code);

  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);
  void write_command_byte(uint8_t value);
  void hold_reset();
  void answer(uint8_t value);
  bool answer_waiting(Ticks now) const;

  // Commands.
  void start_single(Job job, Pack pack, bool reference, uint16_t length);
  void start_auto(Job job, Pack pack, bool reference);
  // Starts a transfer now; keep_clock: the sample clock runs on as it was.
  void start(Job job, Pack pack, bool reference, uint16_t length, bool keep_clock);
  void halt();
  void resume();
  void set_time_constant(uint8_t tc);
  void set_speaker(bool on);
  void direct_output(uint8_t sample);
  uint8_t input_sample(Ticks when) const;

  // The sample clock.
  bool running() const { return job_ != Job::idle && !halted_; }
  void run_to(Ticks now);
  // One tick at `when`; false if it needs a byte the channel cannot give.
  bool tick(Ticks when);
  // Ticks of an 8-bit transfer, many at once; returns how many ran.
  uint64_t run_pcm(uint64_t ticks);
  // Runs the command's own fetch (the first byte, or the reference) at `when`.
  bool first_fetch(Ticks when);
  void stall();
  // The end of a block at the tick `when`: the next block or the stop.
  void end_block(Ticks when);
  void stop();
  void schedule();
  // The instant of tick g of the grid.
  Ticks instant(uint64_t g) const { return anchor_ + (anchor_frac_ + g * period_) / kOscillatorDen; }
  // The last tick at or before t (instant(0) <= t).
  uint64_t last_at_or_before(Ticks t) const;
  // Makes tick g the grid's origin, keeping the exact fraction.
  void reanchor(uint64_t g);
  // Ticks from the next one to the tick that ends the block.
  uint64_t ticks_to_block_end() const;

  // DMA and the DAC.
  bool channel_ready() const;
  bool fetch(uint8_t& byte);
  void set_request(bool active);
  void output(uint8_t sample, Ticks when);
  void apply_level(Ticks when);
  void raise_interrupt();
  void lower_interrupt();

  // ADPCM.
  // The firmware's per-byte countdown after a fetch on a tick, after the
  // command's fetch, and after the fetch at the start of a following block.
  unsigned byte_ticks() const;
  unsigned byte_ticks_after_command() const;
  unsigned byte_ticks_after_block() const;
  uint8_t decode_next();

  Pc& pc_;
  uint16_t base_;
  int irq_;
  Version version_;
  Dac dac_;
  Input input_;

  // Reset and the read buffer.
  bool in_reset_ = false;
  Ticks ready_at_ = 0;     // no byte is taken before this (start-up)
  Ticks busy_until_ = 0;   // write status busy until then
  uint8_t buffer_[16] = {};
  int buffered_ = 0;
  Ticks answer_at_ = 0;    // the buffer shows its bytes from then on
  uint8_t last_read_ = 0;

  // The command being collected.
  const Command* command_ = nullptr;
  uint8_t args_[2] = {};
  int args_taken_ = 0;

  uint8_t time_constant_ = kStartTimeConstant;
  uint16_t block_length_ = kStartBlockLength;
  bool speaker_ = false;
  uint8_t sample_ = 0x80;
  bool irq_raised_ = false;
  uint64_t interrupts_ = 0;
  uint64_t unknown_commands_ = 0;
  uint8_t last_unknown_ = 0;
  uint64_t ignored_commands_ = 0;
  uint64_t early_writes_ = 0;

  // The running transfer.
  Job job_ = Job::idle;
  Pack pack_ = Pack::pcm8;
  bool auto_init_ = false;
  bool exit_auto_ = false;       // DAh: stop at the end of this block
  bool next_queued_ = false;     // a single-cycle length waits for the next block
  uint16_t next_length_ = 0;
  bool halted_ = false;
  bool stalled_ = false;
  uint16_t left_ = 0;            // bytes (ticks, for silence) left after the current one
  bool first_fetch_pending_ = false;  // the command's fetch waits for the channel
  bool reference_ = false;            // the command's byte is a reference
  unsigned byte_ticks_ = 0;      // ADPCM: ticks left in the byte (0: fetch one)
  uint8_t code_byte_ = 0;        // ADPCM: the byte being played, as shifted so far
  adpcm::State adpcm_{};
  // The sample clock: tick g falls at anchor_ + (anchor_frac_ + g * period_)
  // / kOscillatorDen ticks of the oscillator; next_ is the next tick due.
  uint64_t period_ = period_numerator(kStartTimeConstant);
  Ticks anchor_ = 0;
  uint64_t anchor_frac_ = 0;
  uint64_t next_ = 0;
  uint64_t halted_rest_ = 0;     // halted: from the halt to the next tick, over kOscillatorDen
  Clock::EventId event_ = 0;
  Ticks event_at_ = 0;
  bool catching_up_ = false;
};

}  // namespace pc
