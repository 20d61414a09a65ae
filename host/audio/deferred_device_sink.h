// The default sound device, opened when the run first has it play something
// or first asks how much it holds queued (the pace of a live run, at its
// first turn), not when the run starts: a run that ends before then with
// nothing but exact silence to play (the player's usage screen, a command
// line it refuses) loads no SDL2 and opens no device. Frames of exact
// silence handed on before then are counted only, and played ahead of the
// first frames the device is opened for; a run that never opens it drops
// them. Where there is no device, `no_device` is given the reason, once, at
// that first use, and the sound goes to the silent sink (silent_sink.h), paced
// by the wall clock as the device would pace it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/audio/sink.h"

namespace host {

std::unique_ptr<AudioSink> open_deferred_device_sink(unsigned rate,
                                                     std::function<void(const std::string& why)> no_device);

}  // namespace host
