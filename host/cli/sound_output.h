// The PC's sound leaving the machine while the program runs: every few
// milliseconds of emulated time the line output up to that instant, mixed
// down to the output rate, goes to the sink. With the sound device the machine is paced by the device's queue
// (it waits while more than the latency target is queued); with a file it
// runs as fast as it can.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/mixdown.h"
#include "host/audio/sink.h"
#include "pc/clock.h"

namespace pc {
class Pc;
}

namespace host {

class SoundOutput {
 public:
  static constexpr pc::Ticks kTurn = pc::ticks_from_ms(5);
  // How much sound may wait in the device's queue: the delay between the
  // machine and the ear.
  static constexpr unsigned kLatencyMs = 60;

  SoundOutput(pc::Pc& pc, std::unique_ptr<AudioSink> sink, unsigned rate, bool paced);
  ~SoundOutput();
  void start();
  // Sends the rest (the resamplers drained, the end faded out) and closes the
  // sink; says once on standard error if the sound clipped; throws HostError
  // if the sound could not be written.
  void finish();
  // Whether the device sets the pace (the live view then must not).
  bool paced() const { return paced_; }

 private:
  void turn();
  void send();

  pc::Pc& pc_;
  std::unique_ptr<AudioSink> sink_;
  Mixdown mixdown_;
  bool paced_;
  bool failed_ = false;
  std::vector<int16_t> frames_;
  pc::Clock::EventId event_ = 0;
};

}  // namespace host
