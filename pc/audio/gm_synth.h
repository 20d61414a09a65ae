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
// in this file rather than left to the library's defaults, its log silent.
// The module is switched on when it is first used: building it only looks
// at the SoundFont's file (that it is there, and a RIFF of the SoundFont's
// chunks), and FluidSynth (the library itself: fluidsynth_library.h) and
// the SoundFont are loaded when the first byte arrives on the cable, so a
// run that sends no MIDI pays for neither. Either failing leaves the module
// silent, and load_failure() says why in a line. Until
// then the module makes exact silence; switched on, FluidSynth first works
// through as many samples of its silence as it would have made since it was
// first heard, so that its reverb and chorus stand where they would have
// stood, and every sample from then on is the one it would have made had it
// been loaded from the start. The silence it would have made before is not
// exact: the reverb keeps a faint offset of about -150 dBFS.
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

struct FluidSynthFunctions;

// Debian's timgm6mb-soundfont: a small General MIDI set, korvun's default.
inline constexpr char kDefaultGmSoundFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class GmSynth : public SoundSource, public MidiListener {
 public:
  static constexpr Ticks kSampleTicks = 324;  // 44,191.98 Hz
  // The module's line level: FluidSynth's output gain. At 0.1 the example
  // DEMO.MID is as loud through it (RMS) as on the FM chip, and a busy song
  // of nine channels and drums peaks at about a fifth of full scale.
  static constexpr double kGain = 0.1;

  // Why the module could not be switched on at once: what() says so in a
  // line.
  class LoadError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  // Why a SoundFont was refused: what() says so in a line ("cannot load the
  // SoundFont 'FILE': REASON"), reason() is its last part.
  class SoundFontError : public LoadError {
   public:
    SoundFontError(const std::string& path, const std::string& reason)
        : LoadError("cannot load the SoundFont '" + path + "': " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

   private:
    std::string reason_;
  };

  // The module for `soundfont`, switched on when first used (or at once,
  // with `when_used` false); throws SoundFontError when the file is not
  // there or is not laid out as a SoundFont, and switched on at once
  // LoadError when FluidSynth cannot be loaded.
  explicit GmSynth(const std::string& soundfont, bool when_used = true);
  ~GmSynth() override;

  // MidiListener: a byte from the cable.
  void midi_byte(Ticks at, uint8_t byte) override;

  // Messages taken since the synth was built (for tests).
  uint64_t messages() const { return messages_; }
  // Whether FluidSynth and the SoundFont are loaded.
  bool switched_on() const { return synth_ != nullptr; }
  // Switches the module on now, as its first byte does.
  void switch_on();
  // Why the SoundFont could not be loaded when the module was switched on
  // (it then stays silent): its reason, or FluidSynth's line when the
  // library itself could not be loaded; empty if it was, or it is not on
  // yet.
  const std::string& load_error() const { return load_error_; }
  // The same as a line for the user: "cannot load the SoundFont 'FILE':
  // REASON", or "cannot load FluidSynth (SONAME): REASON".
  std::string load_failure() const;

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override;

 private:
  void take_message(const std::vector<uint8_t>& m);
  // Loads FluidSynth and the SoundFont; false (with load_error_) if it
  // cannot.
  bool load();

  std::string soundfont_;
  uint64_t silent_frames_ = 0;  // made as silence before switching on
  std::string load_error_;
  std::string library_error_;  // FluidSynth itself could not be loaded
  const FluidSynthFunctions* fs_ = nullptr;  // the library's, once loaded
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  MidiStream stream_;
  uint64_t messages_ = 0;
};

}  // namespace pc
