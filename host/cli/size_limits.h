// What the DOS player cannot play whole, said before it runs: a MIDI file has
// more tracks than the sequencer's track table holds, and those past it are
// left out. (Songs of any length that fits in free memory play whole, and
// VOC and WAV files longer than an image are streamed from the file.)
#pragma once

#include <string>
#include <vector>

namespace host {

// One line for each limit that a file of `host_files` (the files the
// command line names) passes.
std::vector<std::string> size_warnings(const std::vector<std::string>& host_files);

}  // namespace host
