// An output korvun writes whole when the run is over (the screen file, the
// MIDI file): all of its bytes, or, when the disk refuses some, the longest
// shorter form of it that is still a whole file of its kind and fits in what
// the disk took, so that no reader meets a file cut in the middle.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace host {

// Writes `bytes` into `file` (open for writing, empty, nothing written
// through it yet) and closes it. When a write fails, the file is written
// again as `shorter(n)`: a whole file of at most n bytes, n being what the
// disk took, or empty when none is that short. Returns empty, or the
// system's reason for the failure and what the file holds, `kept` saying
// what a shorter file holds ("its first lines").
std::string write_finished_file(std::FILE* file, const std::string& bytes,
                                const std::function<std::string(size_t)>& shorter, const std::string& kept);

// The longest run of whole lines (each ended by "\n") at the start of
// `text` that is at most `most` bytes long.
std::string whole_lines(const std::string& text, size_t most);

}  // namespace host
