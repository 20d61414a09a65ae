// When the notes of two recordings of the same file start: the emulated PC's
// render (the reference) and DOSBox's sound. Their synthesisers differ (two
// OPL emulators, two mixers), so what is compared is when each note begins,
// found from the rise of new spectral energy (spectral flux).
//
// DOSBox's sound comes through its mixer, which keeps its buffer level by
// making a little more or less sound per emulated millisecond as the disk
// driver takes it: the recording's clock runs a few tenths of a per cent off
// the emulated time and wanders by a few milliseconds over a second. So an
// onset is judged against the onsets around it (its lag behind the reference
// against the median lag of its neighbours), and the clock as a whole by its
// scale.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dosbox {

// The mono mix of interleaved stereo frames, full scale 1.
std::vector<float> mono(const std::vector<int16_t>& stereo);

// DOSBox's disk driver writes a block of silence when the mixer has not made
// enough sound when it is asked (the emulation fell behind the wall clock):
// the recording then runs one block late from there on. Cuts every such
// block (all samples zero, lying on the block grid, sound on both sides) out
// of `stereo`; returns how many there were.
int cut_underruns(std::vector<int16_t>& stereo, int block);

// Onset strength at 1 ms steps: the spectral energy that is new against
// 3 ms earlier, over Hann frames of 1024 samples ending at each millisecond.
std::vector<float> onset_strength(const std::vector<float>& samples, int rate);

struct OnsetComparison {
  int reference_onsets = 0;                      // clear onsets found in the reference
  std::vector<std::pair<double, double>> pairs;  // ms: an onset in the reference and in DOSBox
  std::vector<double> deviations;                // ms, each pair's lag off its neighbours' median
  double scale = 0;                              // DOSBox's time over the reference's, fitted
  double worst_deviation = 0;                    // ms, the largest lag off its neighbours' median
  double worst_at = 0;                           // ms into the reference
  std::string describe() const;
};

// Finds the clear onsets of `reference` (strong against what sounded just
// before) and, following them with the interval between them, the same
// onsets in `dosbox`, from `dosbox_from` seconds on there.
OnsetComparison compare_onsets(const std::vector<float>& reference, const std::vector<float>& dosbox, int rate,
                               double dosbox_from = 0);

// The starts of separate notes (seconds, between samples): where the level
// of the signal's change from sample to sample (its RMS over the last 1 ms)
// first reaches half of the loudest level after at least `gap` seconds
// below a tenth of it. For notes of one sharp attack each, the same in every
// note, so that the span between two starts is the span between the notes'
// key-ons to a fraction of a millisecond.
std::vector<double> note_starts(const std::vector<float>& samples, int rate, double gap = 0.02);

// The frequency (Hz) of a steady tone near `nominal` (within 50 Hz) heard
// from `from` to `to` seconds: its phase in successive 5 ms blocks of the
// signal mixed down at `nominal`, unwound and fitted to a line. The music
// around it moves each block's phase a little; some 5,000 blocks of a song
// give the frequency to a few thousandths of a hertz.
double tone_frequency(const std::vector<float>& samples, int rate, double nominal, double from, double to);

// `samples` without a steady square wave of `frequency` (Hz in the
// recording): notches at its odd harmonics, where each lands once folded at
// half the sample rate, so that the onsets of the music under it stand out.
std::vector<float> without_tone(const std::vector<float>& samples, int rate, double frequency);

// The same for a tone whose frequency in the recording wanders as DOSBox's
// recording clock does within a run (by a few tenths of a per cent, a few
// hundred hertz at its high harmonics, past the notches' width): the
// frequency near `nominal` found in each second from `from` on
// (tone_frequency over a window of two), and the notches moved with it
// every 10 ms.
std::vector<float> without_wandering_tone(const std::vector<float>& samples, int rate, double nominal, double from);

// Where the sound begins and ends (seconds): the first and the last 10 ms
// whose change from sample to sample is at least `fraction` of the loudest.
std::pair<double, double> sound_span(const std::vector<float>& samples, int rate, double fraction = 0.1);

}  // namespace dosbox
