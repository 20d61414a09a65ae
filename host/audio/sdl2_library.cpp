#include "host/audio/sdl2_library.h"

#ifndef KORVUN_SDL2_SONAME
#define KORVUN_SDL2_SONAME "libSDL2-2.0.so.0"
#endif

namespace host {

const char* sdl2_soname() { return KORVUN_SDL2_SONAME; }

const pc::LoadedLibrary<Sdl2Functions>& sdl2() {
  static const pc::LoadedLibrary<Sdl2Functions> loaded = pc::load_library<Sdl2Functions>(
      "SDL2", sdl2_soname(),
      [](pc::SharedLibrary& library, Sdl2Functions& f) { return KORVUN_SDL2_FUNCTIONS(KORVUN_LIBRARY_FIND) true; });
  return loaded;
}

}  // namespace host
