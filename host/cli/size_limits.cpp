#include "host/cli/size_limits.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "driver/sequencer/sequencer_state.h"

namespace host {
namespace {

std::string extension_of(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

}  // namespace

std::vector<std::string> size_warnings(const std::vector<std::string>& host_files) {
  std::vector<std::string> lines;
  for (const std::string& file : host_files) {
    const std::filesystem::path path(file);
    if (extension_of(path) != ".mid") continue;
    // The header as the driver reads it: "MThd", its length, the format's
    // low byte at 9 (0 and 1 play), the track count at 10.
    std::ifstream in(path, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) continue;
    if (!std::equal(header, header + 4, "MThd") || header[9] > 1) continue;
    const unsigned tracks = unsigned(header[10]) << 8 | header[11];
    if (tracks > SEQ_TRACK_SLOTS)
      lines.push_back(path.filename().string() + " has " + std::to_string(tracks) + " tracks; the player plays its first " +
                      std::to_string(SEQ_TRACK_SLOTS) + " and leaves out the other " +
                      std::to_string(tracks - SEQ_TRACK_SLOTS));
  }
  return lines;
}

}  // namespace host
