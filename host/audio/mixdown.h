// The PC's line output as the host hears it: every stream of the output stage
// (pc/audio/output_stage.h) resampled with libsoxr from its source's own rate
// to the output rate and summed into stereo 16-bit frames, full scale of the
// line being full scale of the frames, after one gain (--gain, --norm) that
// scales the sum. A sample beyond full scale is clipped, as the last guard
// only, and counted; frames taken as floats (for a library client) are
// counted the same but left as they are.
//
// The last kFadeMs of sound are held back, so that when the run ends they can
// be faded to silence instead of stopping on a cut. The output therefore
// trails emulated time by the resamplers' delay plus that tail; finish()
// drains both.
//
// A stream that has made nothing but exact silence for long enough that
// its resampler holds nothing but zeros (its source at rest: the DSP's
// converter, the speaker, the FM chip or the General MIDI synthesiser
// before it is used) is not resampled: what the resampler would make of it
// is exact zeros, so none are worked out. Its zeros are owed to the
// resampler and fed to it only if the stream sounds again, so that the
// resampler stands exactly where it would have stood; the frames of the
// other streams are summed meanwhile, up to a bound that keeps every frame
// the waking stream could still reach unsent. At the end the length of
// what a silent resampler would have made is worked out as the library
// works it out, without making it. The frames are the same bits either
// way (OutputStage::set_skip_silent(false) resamples everything).
//
// A stream of a mono source on the card's stereo input (the DSP's converter,
// the FM chip) is its left side and the right side's difference from it, each
// resampled as one channel and the difference added back on the right. While
// the two sides are weighed alike, which is nearly always, the difference is
// exact silence and is left unresampled like any silent stream, so the
// resampling of such a stream costs half of a stereo one; the left side is
// the same bits either way, and so is the right while it is alike (a
// resampler of one channel makes each channel's bits of a stereo one). With
// sides weighed apart the right is the sum of two resampled signals, within
// a rounding of the stereo result.
//
// The work splits in three steps that may run on three threads, each in
// the order of the turns: gather() on the machine's thread takes what the
// sources made, weigh() passes it through the card's analog stage, mix()
// resamples and sums it; render() does all three at once. The result is the
// same.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pc/audio/output_stage.h"

namespace host {

class Mixdown {
 public:
  static constexpr unsigned kFadeMs = 5;

  Mixdown(pc::OutputStage& stage, unsigned output_rate);
  ~Mixdown();
  Mixdown(const Mixdown&) = delete;
  Mixdown& operator=(const Mixdown&) = delete;

  unsigned output_rate() const { return output_rate_; }
  using Gathered = std::vector<pc::OutputStage::Taken>;
  // Each stream's frames of a turn, weighed and coupled (at its own rate,
  // interleaved by its channels).
  using Weighed = std::vector<std::vector<float>>;
  // Brings every source up to `until` and appends the frames that are
  // complete for all of them, less the held-back tail.
  void render(pc::Ticks until, std::vector<int16_t>& out);
  void render(pc::Ticks until, std::vector<float>& out);
  // The machine's thread: brings every source up to `until`.
  Gathered gather(pc::Ticks until);
  // In the order gathered: the card's analog stage.
  Weighed weigh(Gathered gathered);
  // In the order weighed: appends the frames that are complete, less the
  // held-back tail.
  void mix(Weighed weighed, std::vector<int16_t>& out);
  void mix(Weighed weighed, std::vector<float>& out);
  // Both at once.
  void mix(Gathered gathered, std::vector<int16_t>& out) { mix(weigh(std::move(gathered)), out); }
  void mix(Gathered gathered, std::vector<float>& out) { mix(weigh(std::move(gathered)), out); }
  // Flushes the resamplers and appends the rest, its end faded to silence.
  void finish(std::vector<int16_t>& out);
  void finish(std::vector<float>& out);

  // The factor every summed sample is scaled by before it is measured and
  // sent (1: the line's own level).
  void set_gain(float gain) { gain_ = gain; }
  // Frames summed before and kept (a whole render, for --norm) sent the same
  // way as the frames mixed here: scaled by the gain (in place), measured,
  // clipped to 16 bits and appended to `out`.
  void level(float* frames, size_t count, std::vector<int16_t>& out);
  // The peak and the clipped samples counted again from nothing.
  void clear_measures() { peak_ = 0, clipped_ = 0; }

  // Samples (left and right counted apart) that were beyond full scale.
  uint64_t clipped() const { return clipped_; }
  // The largest magnitude before clipping (full scale 1), after the gain.
  float peak() const { return peak_; }
  // Frames of the streams' silence that were never resampled (those a
  // stream that sounded again had owed are resampled, and not counted).
  uint64_t unresampled_frames() const;

 private:
  struct Resampler;
  // What of its stream a resampler takes, and where its frames are summed.
  enum class Part {
    whole,            // every channel, each into its side (a mono one into both)
    left,             // a mono source's stereo stream: its left side, into both
    right_less_left,  // and its right side less its left, into the right
  };
  struct Lane {
    size_t stream;
    Part part;
    std::unique_ptr<Resampler> resampler;
  };
  void sum_ready(size_t frames);
  // Frames every stream has ready, or could have made by now if silent.
  size_t frames_ready() const;
  // Resamples and sums what was weighed; returns the frames that mix() may
  // send now (the rest are held back).
  size_t mix_in(Weighed weighed);
  // Frames that finish() sends, the fade applied.
  size_t drain();
  // Counts and sends the first `frames` summed frames.
  void emit(size_t frames, std::vector<int16_t>& out);
  void emit(size_t frames, std::vector<float>& out);
  // The gain applied to `count` frames, which are then measured.
  void scale_and_measure(float* frames, size_t count);

  pc::OutputStage& stage_;
  unsigned output_rate_;
  size_t fade_frames_;
  std::vector<Lane> lanes_;
  std::vector<float> side_;   // one side of a stream, taken apart for its lane
  // Turns' buffers that were mixed, handed back to be weighed into again
  // (weigh() and mix() may run on two threads).
  std::mutex spare_mutex_;
  std::vector<Weighed> spare_;
  std::vector<float> mixed_;  // summed, not yet sent: interleaved left, right
  uint64_t summed_ = 0;       // frames summed since the start
  float gain_ = 1;
  uint64_t clipped_ = 0;
  float peak_ = 0;
};

}  // namespace host
