// The built `korvun` run as a user runs it without a terminal, its sound
// rendered into a WAV file and read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Whether the tests, and the korvun they run, are built with
// ThreadSanitizer: its shadow memory adds to every byte a process holds, and
// it runs a signal's handler only at the next point it deems safe, not when
// the signal arrives.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVUN_TESTS_UNDER_TSAN 1
#endif
#endif
#ifdef KORVUN_TESTS_UNDER_TSAN
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

struct Rendered {
  int status = -1;
  std::string err;              // standard error
  std::vector<int16_t> frames;  // interleaved left, right
  int rate = 0;
};

// Starts `korvun ARGS...` in `dir`: standard input from /dev/null, standard
// output to /dev/null (or to the descriptor `out`), standard error into
// `err`, SIGINT, SIGTERM and SIGHUP at their default actions. Returns its
// pid, or -1 (and a failure).
pid_t spawn_korvun(const std::vector<std::string>& args, const std::filesystem::path& dir,
                   const std::filesystem::path& err, int out = -1);
// Waits for it to end; one that lasts longer than `limit_s` is killed and
// fails the test. Returns the status as a shell gives it (128 + a signal).
int wait_for_korvun(pid_t pid, int limit_s = 60);
// The same, giving in `peak_kib` the largest resident size korvun reached
// (its rusage, in KiB). One that grows past `most_kib` while it runs is
// killed and fails the test, so that a fault cannot take the machine's
// memory.
int wait_for_korvun(pid_t pid, long most_kib, long& peak_kib, int limit_s = 60);

// Runs `korvun -o WAV ARGS...` in `dir` (standard input from /dev/null) and
// reads the WAV back; a run that lasts longer than `limit_s` is killed and
// fails the test.
Rendered render_with_korvun(const std::vector<std::string>& args, const std::filesystem::path& dir,
                            int limit_s = 120);

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"), -1 when it has
// none; pid 0 is this process.
long status_kib(pid_t pid, const std::string& field);

// The bytes of a file (empty if it cannot be read).
std::string slurp(const std::filesystem::path& p);

// The 16-bit PCM frames of a WAV file; false if it is not one.
bool read_wav(const std::filesystem::path& p, std::vector<int16_t>& frames, int& rate);
// Where the sound of a WAV file begins, past its header's chunks (the
// strings of a LIST chunk among them); -1 if it is no WAV file.
int64_t wav_data_at(const std::filesystem::path& p);

// What libsndfile makes of a sound file of any format: the length its
// header gives (SF_COUNT_MAX when it does not know), the frames it reads up
// to where it stops, and the error it met there.
struct Heard {
  bool opened = false;
  int64_t length = 0, frames = 0;
  int error = 0;  // SF_ERR_NO_ERROR
  int rate = 0;
};
Heard hear(const std::filesystem::path& file);

// How long a WAV file lasts by its header, as Python's own wave module reads
// it (frames / rate); negative when the module refuses the file.
double python_wave_seconds(const std::filesystem::path& wav);

}  // namespace test_support
