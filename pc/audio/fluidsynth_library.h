// FluidSynth, for the MPU-401's General MIDI synthesiser (gm_synth.h) and
// `korvun --version`: opened by its SONAME when first asked for, which is
// when the synthesiser is first switched on, so that a run that sends the
// MPU-401 nothing loads neither FluidSynth nor the libraries under it
// (glib, libinstpatch, libsndfile's codecs, the sound servers' clients).
// Every function korvun calls is in the list below and is called through
// the table, typed by FluidSynth's own header.
#pragma once

#include <fluidsynth.h>

#include <string>

#include "pc/shared_library.h"

#define KORVUN_FLUIDSYNTH_FUNCTIONS(X) \
  X(fluid_version_str)                 \
  X(fluid_set_log_function)            \
  X(new_fluid_settings)                \
  X(delete_fluid_settings)             \
  X(fluid_settings_setint)             \
  X(fluid_settings_setnum)             \
  X(new_fluid_synth)                   \
  X(delete_fluid_synth)                \
  X(fluid_synth_sfload)                \
  X(fluid_synth_write_float)           \
  X(fluid_synth_noteoff)               \
  X(fluid_synth_noteon)                \
  X(fluid_synth_key_pressure)          \
  X(fluid_synth_cc)                    \
  X(fluid_synth_program_change)        \
  X(fluid_synth_channel_pressure)      \
  X(fluid_synth_pitch_bend)            \
  X(fluid_synth_sysex)                 \
  X(fluid_synth_system_reset)

namespace pc {

struct FluidSynthFunctions {
  KORVUN_FLUIDSYNTH_FUNCTIONS(KORVUN_LIBRARY_FUNCTION)
  // libgomp's, which FluidSynth loads SoundFonts with where it was built
  // with OpenMP: found under FluidSynth, nullptr where it is not there.
  void (*omp_set_num_threads)(int) = nullptr;
};

// The SONAME opened, found from the library the build was configured with.
const char* fluidsynth_soname();
// FluidSynth, loaded at the first call (tried once: a failure stays); its
// error says "cannot load FluidSynth (SONAME): REASON".
const LoadedLibrary<FluidSynthFunctions>& fluidsynth();

}  // namespace pc
