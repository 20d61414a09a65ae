// The PC's sound leaving the machine while the program runs, and the host's
// one step: every few milliseconds of emulated time the line output up to
// that instant, mixed down to the output rate, goes to the sink, the pace is
// kept, and then the rest of the host's step runs (set_host_step: the live
// screen's keys and drawing). With the sound device the machine is paced by the device's queue
// (it waits while more than the latency target is queued); with a file it
// runs as fast as it can. Rendering to a file with `threaded`, the mixing
// and writing run on a thread of their own (mix_thread.h), behind the
// machine by a bounded number of turns; the frames are the same.
//
// A write the sink refuses (a full disk) ends the run: no more sound is sent,
// and the next turn leaves the machine by throwing WriteFailed, after which
// finish() finishes the file and says why.
//
// The level: every frame is scaled by a gain (--gain) before it is measured
// and sent; or (--norm) the whole render is held as floats until the run
// ends (host/audio/held_render.h), and then scaled so that its peak lands on
// the level asked for, and sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/held_render.h"
#include "host/audio/mix_thread.h"
#include "host/audio/mixdown.h"
#include "host/audio/sink.h"
#include "host/cli/options.h"
#include "pc/clock.h"

namespace pc {
class Pc;
}

namespace host {

// The level of the sound sent: a gain (a factor), or, with `held`, the peak
// (full scale 1) that the whole render is scaled to at its end.
struct SoundLevel {
  float gain = 1;
  std::unique_ptr<HeldRender> held;
  float peak = 1;
};

// The sound file of the options' --output and --type, a stream or not, and
// its tags: those of the first song of `song_files` (host/cli/song_tags.h),
// and korvun's name and version as the software.
SoundFileSpec sound_file_of(const Options& options, bool stream, const std::vector<std::string>& song_files);
// The level of the options' --gain or --norm (a gain of DB decibels is the
// factor 10^(DB/20), exactly); HostError if --norm cannot hold the render.
SoundLevel sound_level(const Options& options);

class SoundOutput {
 public:
  static constexpr pc::Ticks kTurn = pc::ticks_from_ms(5);
  // How much sound may wait in the device's queue: the delay between the
  // machine and the ear.
  static constexpr unsigned kLatencyMs = 60;

  // What a render to a file tells a user at a terminal (standard error):
  // while it runs, one line rewritten in place with the emulated time done,
  // the speed and the file; at the end, in place of the single line on
  // clipping, one line with the length, the peak and any clipped samples.
  struct Report {
    bool progress = false;
    bool summary = false;
    std::string file;
  };
  // Wall time between two updates of the progress line.
  static constexpr std::chrono::milliseconds kProgressEvery{250};
  // Thrown out of the machine's clock once the sink has refused a write.
  struct WriteFailed {};
  using Level = SoundLevel;

  SoundOutput(pc::Pc& pc, std::unique_ptr<AudioSink> sink, unsigned rate, bool paced, Report report,
              bool threaded = false, Level level = {});
  ~SoundOutput();
  void start();
  // What the host does at the end of every turn.
  void set_host_step(std::function<void()> step) { host_step_ = std::move(step); }
  // Sends the rest (the resamplers drained, the end faded out) and closes the
  // sink; says once on standard error if the sound clipped (or gives the
  // summary of the report); throws HostError if the sound could not be
  // written, ReaderGone (host/cli/host_error.h) if its stream's reader left.
  void finish();
  // Clears the progress line, if one is shown, so that other lines can follow.
  void clear_progress();
  // Whether the device sets the pace (the live view then must not).
  bool paced() const { return paced_; }

 private:
  void turn();
  void mix(Mixdown::Weighed weighed);
  void send();
  void show_progress();
  // The held render scaled to its peak and sent; the reason it could not
  // all be, or nothing.
  std::string send_held();

  pc::Pc& pc_;
  std::unique_ptr<AudioSink> sink_;
  Mixdown mixdown_;
  bool paced_;
  std::atomic<bool> failed_ = false;  // set by the thread that writes
  Report report_;
  std::vector<int16_t> frames_;
  std::unique_ptr<HeldRender> held_;  // --norm: the render until it ends
  float held_peak_ = 1;
  std::vector<float> held_frames_;
  uint64_t frames_sent_ = 0;
  pc::Ticks started_at_ = 0;
  std::chrono::steady_clock::time_point wall_start_, last_progress_;
  bool progress_shown_ = false;
  pc::Clock::EventId event_ = 0;
  std::function<void()> host_step_;
  std::unique_ptr<MixThread> mixer_;  // last: its thread ends before what it uses
};

}  // namespace host
