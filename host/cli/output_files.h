// The files korvun writes (the sound file of --output, the screen file of
// --screen) against the files the run reads: before anything is opened for
// writing, an output that is an input (the song, the bank), or that is the
// other output, is refused. Two names are the same file when they lead to the
// same device and inode, or to the same path once links, "." and ".." are
// resolved (for a file that does not exist yet). A new file beside the
// inputs, in the folder that is drive C:, is as welcome as anywhere.
#pragma once

#include <string>
#include <vector>

namespace host {

struct OutputFile {
  std::string what;  // "sound file", "screen file"
  std::string path;  // as the user gave it
};

// Throws HostError (status 1) naming the first output that would overwrite
// an input (host paths) or another output.
void refuse_overwrites(const std::vector<OutputFile>& outputs, const std::vector<std::string>& inputs);

}  // namespace host
