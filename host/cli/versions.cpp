#include "host/cli/versions.h"

#include <SDL2/SDL.h>
#include <fluidsynth.h>
#include <sndfile.h>
#include <soxr.h>

#include <string>

#include "pc/opl2_core.h"

namespace host {

std::string version_text() {
  SDL_version sdl;
  SDL_GetVersion(&sdl);
  std::string cores;
  for (const std::string& name : pc::opl2_core_names()) cores += (cores.empty() ? "" : ", ") + name;
  std::string text = std::string("korvun ") + KORVUN_VERSION + "\n";
  text += std::string("  libadplug ") + KORVUN_ADPLUG_VERSION + " (OPL cores: " + cores + ")\n";
  text += "  SDL2 " + std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." + std::to_string(sdl.patch) + "\n";
  text += std::string("  ") + sf_version_string() + "\n";
  text += std::string("  ") + soxr_version() + "\n";
  text += std::string("  FluidSynth ") + fluid_version_str() + "\n";
  return text;
}

}  // namespace host
