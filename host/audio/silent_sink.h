// In place of a sound device that is not there: takes the sound at the pace a
// device would play it, and drops it. Its queue empties with the wall clock,
// so the machine paced by it runs at real speed and nothing is heard.
#pragma once

#include <memory>

#include "host/audio/sink.h"

namespace host {

std::unique_ptr<AudioSink> open_silent_sink(unsigned rate);

}  // namespace host
