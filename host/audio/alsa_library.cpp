/*
 * Opens ALSA by its SONAME once, at the first alsa() call, and gives every caller the same loaded
 * table.
 */
#include "host/audio/alsa_library.h"

#ifndef KORVUN_ALSA_SONAME
// Used where the build names none.
#define KORVUN_ALSA_SONAME "libasound.so.2"
#endif

namespace host {

const char* alsa_soname() { return KORVUN_ALSA_SONAME; }

const pc::LoadedLibrary<AlsaFunctions>& alsa() {
  static const pc::LoadedLibrary<AlsaFunctions> loaded = pc::load_library<AlsaFunctions>(
      "ALSA", alsa_soname(),
      [](pc::SharedLibrary& library, AlsaFunctions& f) { return KORVUN_ALSA_FUNCTIONS(KORVUN_LIBRARY_FIND) true; });
  return loaded;
}

}  // namespace host
