// A Roland MPU-401 MIDI interface (or a card compatible with it) at ports
// 330h and 331h, as far as a driver that uses its UART mode sees it.
//
// Ports:
//   330h  data. Read: the oldest byte the interface has for the computer
//         (the last one read again when there is none). Write: in UART mode
//         a byte for MIDI OUT; otherwise it is not modelled (the intelligent
//         mode's sequencer takes such bytes as command arguments) and ignored.
//   331h  read: status. Bit 6 (DRR) set while the interface cannot take a
//         byte, bit 7 (DSR) set while no byte waits at 330h; the other bits
//         read 1. Write: a command.
//
// Commands. After power-on the interface is in its intelligent mode. There
//   FFh  reset: the interface is busy for kResetTime, then acknowledges
//        (FEh waits at 330h);
//   3Fh  UART mode: acknowledged after kCommandTime like every command, and
//        from then on the interface is a plain serial port;
//   ACh  version request: acknowledged, then the version byte 15h;
//   ADh  revision request: acknowledged, then the revision byte 01h;
//   anything else: acknowledged and otherwise ignored (the sequencer, the
//        conductor and the filters of the intelligent mode are not modelled).
// In UART mode the interface takes one command only: FFh, which leaves UART
// mode for the intelligent one and, as the hardware does, without an
// acknowledge (a driver that meets an interface left in UART mode resets it
// twice); the bytes it had not finished sending are lost. Every other
// command byte is ignored. A reset never takes away bytes that already wait
// for the computer: they are the computer's to read.
//
// MIDI OUT. The cable runs at 31,250 baud, ten bits a byte: kByteTime each.
// A byte written to 330h in UART mode starts at once when the line is free
// and reaches the listeners (midi_listener.h) when its stop bit has gone;
// DRR reads busy until then. A byte written while the interface is busy is
// not lost (it follows the one on the line) but is counted in early_writes(),
// so a test can tell a sender that does not wait.
//
// Everything is worked out from the clock when asked for; each byte on the
// line is one event at its arrival. The interface's interrupt line is not
// connected (no client here uses it).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "pc/clock.h"
#include "pc/midi/midi_listener.h"

namespace pc {

class Pc;

class Mpu401 {
 public:
  static constexpr uint16_t kDataPort = 0x330;
  static constexpr uint16_t kStatusPort = 0x331;  // read: status; write: command
  static constexpr uint8_t kOutputBusy = 0x40;    // DRR
  static constexpr uint8_t kNoInput = 0x80;       // DSR
  static constexpr uint8_t kStatusOtherBits = 0x3F;

  static constexpr uint8_t kReset = 0xFF;
  static constexpr uint8_t kUartMode = 0x3F;
  static constexpr uint8_t kVersionRequest = 0xAC;
  static constexpr uint8_t kRevisionRequest = 0xAD;
  static constexpr uint8_t kAcknowledge = 0xFE;
  static constexpr uint8_t kVersion = 0x15;   // 1.5
  static constexpr uint8_t kRevision = 0x01;

  static constexpr Ticks kByteTime = ticks_from_us(320);   // 10 bits at 31,250 baud
  static constexpr Ticks kResetTime = ticks_from_us(1000);  // the firmware's start-up
  static constexpr Ticks kCommandTime = ticks_from_us(40);  // any other command

  explicit Mpu401(Pc& pc);
  Mpu401(const Mpu401&) = delete;
  Mpu401& operator=(const Mpu401&) = delete;

  // A listener on MIDI OUT, from now on (it must outlive the interface or be
  // removed first).
  void add_listener(MidiListener* listener);
  void remove_listener(MidiListener* listener);

  // What a read of the status port gives now.
  uint8_t status() const;
  bool uart_mode() const { return uart_; }
  // Bytes that have arrived at MIDI OUT, and those written while busy.
  uint64_t bytes_sent() const { return sent_; }
  uint64_t early_writes() const { return early_writes_; }

 private:
  struct Waiting {
    Ticks from;  // the byte can be read from this instant on
    uint8_t byte;
  };

  uint8_t read_data();
  void write_data(uint8_t value);
  void command(uint8_t value);
  // The interface cannot take a byte before `until`.
  void busy_until(Ticks until);
  bool busy() const;
  void answer(Ticks from, uint8_t byte) { for_computer_.push_back(Waiting{from, byte}); }
  void arrive(uint64_t line, uint8_t byte);

  Pc& pc_;
  bool uart_ = false;
  Ticks busy_until_ = 0;   // commands and bytes
  Ticks line_free_ = 0;    // the end of the last byte on the MIDI OUT line
  uint64_t line_ = 0;      // bumped by a reset: bytes still on the line are lost
  std::deque<Waiting> for_computer_;
  uint8_t last_read_ = 0xFF;
  uint64_t sent_ = 0;
  uint64_t early_writes_ = 0;
  std::vector<MidiListener*> listeners_;
};

}  // namespace pc
