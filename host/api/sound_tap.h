// Where a library client's PC sends its sound: every few milliseconds of
// emulated time the line output up to that instant is mixed down
// (host/audio/mixdown.h) and kept as float frames, or handed to a sink
// (a sound file, or the sound device, which then sets the pace). Until a
// destination is chosen the line output is taken and dropped, so that an
// idle client holds no sound in memory. With threads (korvun's own
// command), a sound file is mixed and written on a thread of its own
// (host/audio/mix_thread.h), as korvun's player renders it; the frames are
// the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/audio/mix_thread.h"
#include "host/audio/mixdown.h"
#include "host/audio/sink.h"
#include "pc/clock.h"

namespace pc {
class Pc;
}

namespace host::api {

class SoundTap {
 public:
  static constexpr pc::Ticks kTurn = pc::ticks_from_ms(5);
  // How much sound may wait in the device's queue.
  static constexpr unsigned kLatencyMs = 60;

  explicit SoundTap(pc::Pc& pc);
  ~SoundTap();
  SoundTap(const SoundTap&) = delete;
  SoundTap& operator=(const SoundTap&) = delete;

  // A new destination from the present instant on (the one in use is
  // finished first).
  void to_buffer(unsigned rate);
  void to_sink(std::unique_ptr<AudioSink> sink, unsigned rate, bool paced);
  // From the next destination on, a sound file is mixed and written on a
  // thread of its own.
  void use_threads() { threads_ = true; }
  // Appends the float frames kept since the last call; returns how many.
  size_t take(std::vector<float>& out);
  // Sends the rest and closes the sink; false (with `error`) if the sound
  // could not be written.
  bool finish(std::string& error);
  // The factor the line output is scaled by (Mixdown::set_gain), from now on
  // and for every destination after.
  void set_gain(float gain);
  // The errno of the first write the last sink finished refused (EPIPE: its
  // stream's reader closed it); 0 if none did.
  int last_failure() const { return last_failure_; }

  uint64_t frames() const { return frames_.load(); }
  // The sink has refused a write: no more sound goes to it, and finish()
  // says why.
  bool failed() const { return failed_; }
  float peak() const { return mixdown_ ? mixdown_->peak() : last_peak_; }
  uint64_t clipped() const { return mixdown_ ? mixdown_->clipped() : last_clipped_; }

 private:
  void turn();
  void send();

  pc::Pc& pc_;
  std::unique_ptr<Mixdown> mixdown_;
  std::unique_ptr<AudioSink> sink_;  // none: frames are kept for take()
  bool paced_ = false;
  // Set where the sink is written, the mixing thread's turn when there is
  // one; read by the machine's thread between requests.
  std::atomic<bool> failed_{false};
  std::vector<int16_t> pcm_;
  std::vector<float> kept_;
  std::atomic<uint64_t> frames_{0};
  bool threads_ = false;
  float gain_ = 1;
  int last_failure_ = 0;
  float last_peak_ = 0;
  uint64_t last_clipped_ = 0;
  pc::Clock::EventId event_ = 0;
  std::unique_ptr<MixThread> mixer_;  // a sound file's mixing and writing, with threads
};

}  // namespace host::api
