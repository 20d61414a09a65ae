// The MIDI side of a run: whether the machine has its MPU-401, which
// SoundFont the General MIDI synthesiser on its cable plays, and the
// --midi-out file of everything it sent.
#pragma once

#include <cstdio>
#include <memory>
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

// --midi-out: the file is opened when the run starts (host/cli/output_files.h),
// the MPU-401's bytes are kept meanwhile, and finish() writes them.
class MidiFileOutput {
 public:
  // The file `path`, open and empty as `file` (which it owns); nothing
  // without one.
  MidiFileOutput(pc::Pc& pc, const std::string& path, std::FILE* file);
  ~MidiFileOutput();
  MidiFileOutput(const MidiFileOutput&) = delete;
  MidiFileOutput& operator=(const MidiFileOutput&) = delete;

  // Writes the file, its track ending at the present instant. Empty, or the
  // line that says why it could not be written. Nothing without --midi-out.
  std::string finish();

 private:
  pc::Pc& pc_;
  std::string path_;
  std::FILE* file_ = nullptr;
  MidiFileSink sink_;
};

}  // namespace host
