// The MIDI side of a run: whether the machine has its MPU-401 and which
// SoundFont the General MIDI synthesiser on its cable plays. The --midi-out
// file of everything it sent is a MidiFileOutput (host/audio/midi_file_sink.h).
#pragma once

#include <string>

#include "host/audio/midi_file_sink.h"
#include "host/cli/options.h"
#include "pc/audio/gm_synth.h"
#include "pc/pc.h"

namespace host {

struct MidiPlan {
  std::string soundfont;  // empty: no synthesiser
  std::string note;       // a line to say before the run, or empty
};

// --soundfont's file, which must be there (HostError otherwise); else the
// default one when it is installed; else none, and `note` says that what is
// sent to the MPU-401 will not be heard. Nothing without the MPU-401.
MidiPlan plan_midi(const Options& options, const std::string& default_soundfont = pc::kDefaultGmSoundFont);

// The machine's MPU-401 and synthesiser as the options and the plan say.
pc::PcConfig with_midi(pc::PcConfig config, const Options& options, const MidiPlan& plan);

// After a run: the line to say when the synthesiser could not be switched
// on at the MPU-401's first byte (FluidSynth or the SoundFont could not be
// loaded, and it stayed silent), or empty. The run's status is the
// program's all the same.
std::string unheard_midi_note(pc::Pc& pc);

}  // namespace host
