// The analogue side of the PC's sound, up to the line output: every source's
// stream filtered as the card's analog stage filters it (a low-pass after the
// DAC and after the FM chip, the speaker's cone; pc/audio/card_filters.h),
// weighed by the Sound Blaster Pro mixer's levels (master and FM for the FM
// chip, master and voice for the DSP; the PC speaker, not on the card, by
// none) and AC-coupled by the output's coupling capacitor, a first-order
// high-pass of kCouplingHz, so that no source leaves a standing offset. The
// mixer's output filter switch takes the filters marked for it out of the
// path from its instant on, as the levels do.
//
// The balance: the FM chip's DAC and the DSP's reach the line at
// kCardLineGain of their full scale, so a full-scale 8-bit sample peaks at
// 0.8 and one FM operator at full level at a tenth (an eighth of the chip's
// scale), and real songs with many voices and drums stay below full scale.
// The speaker's stream is the cone's own swing.
//
// Each stream stays at its source's own rate, as stereo frames (left, right)
// for the card's inputs and for a stereo source (the MIDI synthesiser, whose
// own line level is its gain), and as mono samples for the speaker, which no
// level weighs per side;
// resampling to a sound device's rate and summing is the listener's business
// (the host's), so the card is modelled without knowing the output rate. A
// change of levels takes effect at its instant: every source is first brought
// up to it and weighed with the levels that were in force.
//
// A listener on another thread sets the stage deferred: each take then only
// gathers what the sources made (and how much a worker still makes) with the
// levels in force, as a Taken record in order, and the listener weighs the
// records on its own thread (weigh()), in the same order and with the same
// arithmetic as an immediate take.
//
// Long stretches of one held input (silence above all: a DAC at rest, a
// chip with every voice off) cost next to nothing once the coupling has
// settled on them: when a frame's step leaves the memory of the card's
// filters and of the coupling exactly as it was, every following frame of
// the same input would repeat the same arithmetic on the same values, and
// its output is copied instead. The result is the same bits either way;
// set_copy_settled(false) works out every frame, to show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/audio/analog_filter.h"
#include "pc/audio/sound_source.h"

namespace pc {

// Linear gains, left and right, applied on top of each other: master, then
// the input's own.
struct MixerLevels {
  float master[2] = {1, 1};
  float fm[2] = {1, 1};
  float voice[2] = {1, 1};
};

class OutputStage {
 public:
  static constexpr double kCouplingHz = 4.0;
  static constexpr float kCardLineGain = 0.8f;

  struct Stream {
    SoundSource* source;
    int channels;               // 2 (left, right) for the card's inputs and stereo sources, 1 for the speaker
    std::vector<float> frames;  // taken, weighed and coupled; interleaved by `channels`
    double in[2] = {0, 0};      // the coupling filter's memory, left and right
    double out[2] = {0, 0};
    double coupling = 1;        // its coefficient at the source's rate
    AnalogFilter filter[2];     // the card's, on each of the source's own channels
    bool switched = false;      // the mixer's output filter switch bypasses `filter`
  };

  // What one take gathered of one stream, to be weighed.
  struct Taken {
    size_t stream;
    std::vector<float> made;  // the source's own samples
    size_t owed;              // then as many more, still being made by a worker
    float gain[2];
    bool output_filter;  // the switch's filters in the path
  };

  // A source joins the output (all join when the PC is built), through the
  // card's filter for it (none: as it is made).
  void add_source(SoundSource* source, const SourceFilter& filter = {});
  size_t stream_count() const { return streams_.size(); }
  // A stream's frames made so far; the listener takes them and clears them.
  Stream& stream(size_t i) { return streams_[i]; }

  // Appends to every stream what its source made up to `until` (deferred:
  // gathers it for release()).
  void take(Ticks until);

  void set_deferred(bool deferred) { deferred_ = deferred; }
  // Whether the frames of a settled coupling are copied (the default).
  void set_copy_settled(bool copy) { copy_settled_ = copy; }
  // Whether the listener may leave a stream of exact silence unresampled
  // (host/audio/mixdown.h; the default), the sound the same either way.
  void set_skip_silent(bool skip) { skip_silent_ = skip; }
  bool skip_silent() const { return skip_silent_; }
  // Frames copied so far, of every stream (counted where they are weighed).
  uint64_t copied_frames() const { return copied_frames_; }
  // Deferred: what the takes since the last release gathered, oldest first.
  std::vector<Taken> release();
  // Weighs and couples gathered records into their streams' frames.
  void weigh(std::vector<Taken>& taken);

  // New levels from the instant `now`.
  void set_levels(Ticks now, const MixerLevels& levels);
  const MixerLevels& levels() const { return levels_; }
  // The mixer's output filter switch: from `now` on, the switched filters
  // are in the path (on, as at power-on) or bypassed.
  void set_output_filter(Ticks now, bool on);
  bool output_filter() const { return output_filter_; }

 private:
  void gains_of(MixerInput input, float gain[2]) const;
  void weigh(Taken& taken);

  std::vector<Stream> streams_;
  MixerLevels levels_;
  bool output_filter_ = true;
  bool deferred_ = false;
  bool copy_settled_ = true;
  bool skip_silent_ = true;
  uint64_t copied_frames_ = 0;
  std::vector<Taken> taken_;
};

}  // namespace pc
