#include "host/cli/size_limits.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace host {
namespace {

constexpr uint64_t kImageBytes = 65535;

std::string extension_of(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

uint32_t big_endian32(const unsigned char* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

}  // namespace

std::vector<std::string> size_warnings(const std::vector<std::string>& host_files) {
  std::vector<std::string> lines;
  for (const std::string& file : host_files) {
    const std::filesystem::path path(file);
    const std::string ext = extension_of(path);
    if (ext != ".mid" && ext != ".cmf") continue;
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) continue;
    const std::string name = path.filename().string();
    if (size > kImageBytes)
      lines.push_back(name + " is " + std::to_string(size) + " bytes long; the player plays it from one image of " +
                      std::to_string(kImageBytes) + " bytes, so only that much of it");
    if (ext != ".mid") continue;
    // Track chunks within the image: each plays at most the low 16 bits of its length.
    std::ifstream in(path, std::ios::binary);
    unsigned char header[8];
    uint64_t at = 0;
    int track = 0;
    while (at + 8 <= std::min(size, kImageBytes) && in.seekg(std::streamoff(at)) && in.read(reinterpret_cast<char*>(header), 8)) {
      const uint32_t length = big_endian32(header + 4);
      if (std::equal(header, header + 4, "MTrk")) {
        ++track;
        if (length > 0xFFFF)
          lines.push_back("track " + std::to_string(track) + " of " + name + " is " + std::to_string(length) +
                          " bytes long; the player plays its first " + std::to_string(length & 0xFFFF) + " bytes");
      }
      at += 8 + uint64_t(length);
    }
  }
  return lines;
}

}  // namespace host
