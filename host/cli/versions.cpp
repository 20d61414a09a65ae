#include "host/cli/versions.h"

#include <sndfile.h>
#include <soxr.h>

#include <string>

#include "host/audio/sdl2_library.h"
#include "pc/audio/fluidsynth_library.h"
#include "pc/opl2_core.h"

namespace host {

namespace {

// SDL2's version as the library loaded says it, or why it cannot be loaded.
std::string sdl2_version() {
  std::string error;
  const Sdl2Functions* sdl = sdl2().get(error);
  if (!sdl) return "SDL2: " + error;
  SDL_version v;
  sdl->SDL_GetVersion(&v);
  return "SDL2 " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::string fluidsynth_version() {
  std::string error;
  const pc::FluidSynthFunctions* fs = pc::fluidsynth().get(error);
  return fs ? std::string("FluidSynth ") + fs->fluid_version_str() : "FluidSynth: " + error;
}

}  // namespace

std::string version_text() {
  std::string cores;
  for (const std::string& name : pc::opl2_core_names()) cores += (cores.empty() ? "" : ", ") + name;
  std::string text = std::string("korvun ") + KORVUN_VERSION + "\n";
  text += std::string("  libadplug ") + KORVUN_ADPLUG_VERSION + " (OPL cores: " + cores + ")\n";
  text += "  " + sdl2_version() + "\n";
  text += std::string("  ") + sf_version_string() + "\n";
  text += std::string("  ") + soxr_version() + "\n";
  text += "  " + fluidsynth_version() + "\n";
  return text;
}

}  // namespace host
