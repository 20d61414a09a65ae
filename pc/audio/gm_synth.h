// A General MIDI synthesiser on the MPU-401's MIDI OUT, as a sound module
// beside the PC would be: FluidSynth playing a SoundFont, heard on the line
// output in stereo, no mixer level of the card weighing it.
//
// It is a sound source like the chips: one fixed rate for its life, the
// oscillator / kSampleTicks (about 44,192 Hz), and lazy. Each byte from the
// cable is read as a MIDI device reads its input (midi_stream.h: running
// status, real time, exclusives); when a byte completes a message the synth
// first renders every sample up to the byte's instant and then takes the
// message. FluidSynth starts what it is given at its next block of 64
// samples (1.45 ms), so a message sounds from the first block boundary at
// or after its instant: the same boundary whatever the host asks for and
// when, so the sound is the same on every run.
//
// FluidSynth runs here without a thread, an audio driver or a clock of its
// own: one core, its settings (the rate, the gain, reverb and chorus) fixed
// in this file rather than left to the library's defaults, its log silent;
// the SoundFont is loaded once, when the synthesiser is built.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/audio/sound_source.h"
#include "pc/midi/midi_listener.h"
#include "pc/midi/midi_stream.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace pc {

// Debian's timgm6mb-soundfont: a small General MIDI set, korvun's default.
inline constexpr char kDefaultGmSoundFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class GmSynth : public SoundSource, public MidiListener {
 public:
  static constexpr Ticks kSampleTicks = 324;  // 44,191.98 Hz
  // The module's line level: FluidSynth's output gain. At 0.1 the example
  // DEMO.MID is as loud through it (RMS) as on the FM chip, and a busy song
  // of nine channels and drums peaks at about a fifth of full scale.
  static constexpr double kGain = 0.1;

  // Why a SoundFont was refused: what() says so in a line ("cannot load the
  // SoundFont 'FILE': REASON"), reason() is its last part.
  class SoundFontError : public std::runtime_error {
   public:
    SoundFontError(const std::string& path, const std::string& reason)
        : std::runtime_error("cannot load the SoundFont '" + path + "': " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

   private:
    std::string reason_;
  };

  // Loads `soundfont`; throws SoundFontError when it cannot be read or is
  // not a SoundFont.
  explicit GmSynth(const std::string& soundfont);
  ~GmSynth() override;

  // MidiListener: a byte from the cable.
  void midi_byte(Ticks at, uint8_t byte) override;

  // Messages taken since the synth was built (for tests).
  uint64_t messages() const { return messages_; }

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override;

 private:
  void take_message(const std::vector<uint8_t>& m);

  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  MidiStream stream_;
  uint64_t messages_ = 0;
};

}  // namespace pc
