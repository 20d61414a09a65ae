#include "pc/audio/fluidsynth_library.h"

#ifndef KORVUN_FLUIDSYNTH_SONAME
#define KORVUN_FLUIDSYNTH_SONAME "libfluidsynth.so.3"
#endif

namespace pc {

const char* fluidsynth_soname() { return KORVUN_FLUIDSYNTH_SONAME; }

const LoadedLibrary<FluidSynthFunctions>& fluidsynth() {
  static const LoadedLibrary<FluidSynthFunctions> loaded = load_library<FluidSynthFunctions>(
      "FluidSynth", fluidsynth_soname(), [](SharedLibrary& library, FluidSynthFunctions& f) {
        if (!(KORVUN_FLUIDSYNTH_FUNCTIONS(KORVUN_LIBRARY_FIND) true)) return false;
        library.find(f.omp_set_num_threads, "omp_set_num_threads");  // optional
        return true;
      });
  return loaded;
}

}  // namespace pc
