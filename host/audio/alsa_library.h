// ALSA, which SDL2 opens the sound device through on Linux, for one thing
// only: keeping its own error lines off standard error. Opened by its SONAME
// when the sound device is first opened, after SDL2 and before SDL2's audio
// starts (SDL2 then finds the same library loaded), rather than linked, so
// that a render to a file does not load it.
#pragma once

#include <alsa/asoundlib.h>

#include "pc/shared_library.h"

#define KORVUN_ALSA_FUNCTIONS(X) X(snd_lib_error_set_handler)

namespace host {

struct AlsaFunctions {
  KORVUN_ALSA_FUNCTIONS(KORVUN_LIBRARY_FUNCTION)
};

// The SONAME opened, found from the library the build was configured with.
const char* alsa_soname();
// ALSA, loaded at the first call (tried once: a failure stays); its error
// says "cannot load ALSA (SONAME): REASON".
const pc::LoadedLibrary<AlsaFunctions>& alsa();

}  // namespace host
