// What the DOS player cannot play whole, said before it runs: a MID or CMF
// file is played from one memory image of at most 65,535 bytes, and a MIDI
// track ends at the low 16 bits of its chunk's length. (VOC and WAV files
// longer than an image are streamed from the file, so they play whole.)
#pragma once

#include <string>
#include <vector>

namespace host {

// One line for each limit that a file of `host_files` (the files the
// command line names) passes.
std::vector<std::string> size_warnings(const std::vector<std::string>& host_files);

}  // namespace host
