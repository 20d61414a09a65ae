// A sound file as what the emulated Sound Blaster hears at its input: read
// through libsndfile (any format it reads), mixed to mono, and taken by the
// DSP one 8-bit sample at each instant it samples.
//
// The DSP samples at the rate of its time constant. For each rate it
// records at, the mono sound is resampled with libsoxr to exactly that rate
// (so nothing above half of it folds back into the recording), and the
// DSP's samples are the resampled sound's, one after another: the sample at
// time t is the one at t times the rate, rounded. Time runs from the first
// sample the DSP takes, so a recording starts at the beginning of the file
// however long the machine ran before; it goes on in emulated time from
// there, through pauses between recordings, and past the file's end the
// input is silent (80h).
//
// The file is streamed, never held whole: each rate has its own reader of
// the file and its own resampler, which go forward as far as the DSP has
// taken and keep the last kKeptSamples samples they made. Its samples are
// those of the whole file resampled at once (libsoxr's one-shot call); a
// sample older than the kept ones starts that rate again from the file's
// beginning. At most kRatesMost rates stream at once (the one used longest
// ago makes way), so the memory an input sound takes does not grow with the
// file's length: a few MiB at the most, each resampler's filters and
// buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/sound_blaster/dsp.h"

namespace pc {
class Pc;
}

namespace host {

class InputSound {
 public:
  static constexpr size_t kRatesMost = 4;
  static constexpr uint64_t kKeptSamples = 4096;

  // The sound of `path`, a file libsndfile reads; nullptr with `error` set
  // if it cannot be opened or read as a sound.
  static std::unique_ptr<InputSound> open(const std::string& path, std::string& error);
  ~InputSound();

  // The file's own rate, and its length as libsndfile gives it.
  double rate() const { return rate_; }
  double seconds() const;

  // Sample `index` of the sound resampled to `rate` Hz, 8-bit unsigned;
  // nothing past its end.
  std::optional<uint8_t> sample_within(uint64_t index, double rate);
  // The same, 80h past the end.
  uint8_t sample(uint64_t index, double rate);

  // The input for `dsp`: each instant the DSP samples, at the rate of its
  // time constant then, counted from the first instant it asks for.
  pc::Dsp::Input dsp_input(const pc::Dsp& dsp);

  class File;
  class Stream;

 private:
  InputSound(std::shared_ptr<const File> file, double rate, int64_t frames);

  std::shared_ptr<const File> file_;
  double rate_;
  int64_t frames_;
  // The rates streaming, the one used last at the back.
  std::vector<std::unique_ptr<Stream>> streams_;
  std::optional<pc::Ticks> origin_;
};

// The sound file `path` made what `pc`'s DSP records from now on: nullptr
// with `error` set if it cannot be read, nullptr with `error` empty if the PC
// has no Sound Blaster to hear it. The DSP reads it for as long as the
// InputSound lives.
std::unique_ptr<InputSound> connect_input_sound(pc::Pc& pc, const std::string& path, std::string& error);

// One mono level (full scale +-1) as an 8-bit unsigned sample, clipped.
uint8_t unsigned_sample(float level);
// The rate at which the DSP samples with `time_constant`.
inline double dsp_sample_rate(uint8_t time_constant) { return 1e6 / double(256 - time_constant); }

}  // namespace host
