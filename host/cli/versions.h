// What `korvun --version` says: korvun's own version and those of the
// libraries it runs on, as the running program finds them where a library
// can say (SDL2, libsndfile, libsoxr, FluidSynth) and as built otherwise
// (libadplug, whose OPL cores korvun uses). SDL2 and FluidSynth, which
// korvun loads only when a run needs them, are loaded to be asked; one that
// cannot be is named with the reason in its line.
#pragma once

#include <string>

namespace host {

std::string version_text();

}  // namespace host
