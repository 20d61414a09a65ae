// One fuzz input met as a driver client meets a file: a fresh emulated PC
// (an OPL2, and for sampled sound a Sound Blaster Pro at 220h on IRQ 7; chips
// that keep their registers but synthesise nothing), a scratch host folder as
// drive C:, the program loaded, the driver installed (and the Sound Blaster
// found, with its poll on the tick, as the player sets it up); the client's
// requests raised on int 63h from the program's main line while emulated
// time passes.
//
// The program crashing the emulated machine (pc::MachineFault), or any other
// exception escaping the machine, is a finding: the process aborts with the
// reason, and libFuzzer keeps the input. A hostile run (run_hostile) takes
// the machine's stop as one of its ends instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "driver/core/machine.h"

namespace pc {
class Pc;
}
namespace host {
class Program;
}

namespace fuzz {

class Machine {
 public:
  // The most bytes an image holds (one segment's worth, as the loaders take).
  static constexpr size_t kImageMost = 65535;

  enum class Card { fm_only, sound_blaster };
  explicit Machine(Card card = Card::fm_only);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Writes `size` bytes as the host file `name` of C:'s folder.
  void put_file(const char* name, const uint8_t* data, size_t size);
  // Runs `body` as the program's main line between drv_install and
  // drv_remove.
  void run(const std::function<void()>& body);

  // How a hostile run ended.
  enum class End {
    finished,         // the body and the driver's removal ran to their end
    machine_stopped,  // the program crashed the emulated machine (pc::MachineFault)
    program_ended,    // DOS ended the program from within a request
    time_up,          // `most_seconds` of emulated time passed first
  };
  // Runs `body` as run() does, for a client that may write any byte of the
  // program's memory: the machine stopping, DOS ending the program and the
  // run outlasting `most_seconds` of emulated time are ends of the run, not
  // findings. Only a failure of the host itself is one.
  End run_hostile(const std::function<void()>& body, double most_seconds);

  // One of the program's memory areas: its three records, and its whole DOS
  // memory block from the memory control block before it (the PSP and the
  // records).
  enum class Area { runtime, player, driver, block };
  struct Span {
    FarAddr at;
    uint32_t size;
  };
  Span area(Area which) const;
  // Writes `size` bytes at `at` as a client writing memory does (no time
  // passes).
  void poke(FarAddr at, const uint8_t* data, size_t size);

  // Inside run(): a new far block holding the first kImageMost bytes at most
  // (FAR_NULL when there are none), and one holding a NUL-terminated name.
  FarAddr copy_in(const uint8_t* data, size_t size);
  FarAddr text(const char* s);
  // Inside run(): lets emulated time pass, in steps of 5 ms, for at most
  // `seconds` or until `playing` answers 0.
  void play(double seconds, int16_t (*playing)());

 private:
  // The driver installed (and the card found), `body`, the driver removed.
  void main_line(const std::function<void()>& body);

  Card card_;
  std::unique_ptr<pc::Pc> pc_;
  std::unique_ptr<host::Program> program_;
};

// The bytes of a fuzz input read in order, for targets that take choices
// from them; past the end every read is 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t word() { return uint16_t(byte() | byte() << 8); }
  const uint8_t* rest() const { return data_ + (at_ < size_ ? at_ : size_); }
  size_t rest_size() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
