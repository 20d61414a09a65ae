// The built `korvun` run as a user runs it without a terminal, its sound
// rendered into a WAV file and read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct Rendered {
  int status = -1;
  std::string err;              // standard error
  std::vector<int16_t> frames;  // interleaved left, right
  int rate = 0;
};

// Runs `korvun -o WAV ARGS...` in `dir` (standard input from /dev/null) and
// reads the WAV back; a run that lasts longer than `limit_s` is killed and
// fails the test.
Rendered render_with_korvun(const std::vector<std::string>& args, const std::filesystem::path& dir,
                            int limit_s = 120);

// The 16-bit PCM frames of a WAV file; false if it is not one.
bool read_wav(const std::filesystem::path& p, std::vector<int16_t>& frames, int& rate);

}  // namespace test_support
