// A resource library as a driver client reads it: opened by fn 20, each
// member named in its own directory (at most eight) looked up by fn 23 and
// read by fn 24 and line by line by fn 26; a missing and a lower-case name;
// the first member that names a MID or CMF file loaded as a sequence image
// and played for half a second; then the same lookups in counted-string
// mode (fn 38).
#include <cstring>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "fuzz/machine.h"

namespace {

// Requests the binding has no function of its own for.
constexpr uint8_t FN_FILE_LAST_ERROR = 3;
constexpr uint8_t FN_FILE_CLOSE = 25;
constexpr uint8_t FN_USE_COUNTED_STRINGS = 38;

constexpr size_t kEntryBytes = 25;
constexpr size_t kNameAt = 12;
constexpr size_t kNameBytes = 13;
constexpr size_t kMostLookups = 8;

// The directory's names as the input holds them: 12 characters at most,
// ended by a NUL or by the field's end.
std::vector<std::string> member_names(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  for (size_t e = 0; e < kMostLookups; ++e) {
    const size_t at = 2 + e * kEntryBytes + kNameAt;
    if (at + kNameBytes > size) break;
    std::string name;
    for (size_t i = 0; i < kNameBytes - 1 && data[at + i]; ++i) name += char(data[at + i]);
    names.push_back(name);
  }
  return names;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Machine m;
  m.put_file("SOUNDS.LIB", data, size);
  std::vector<std::string> names = member_names(data, size);
  names.push_back("NOSUCH.MID");
  names.push_back("song.mid");
  m.run([&] {
    lib_open(m.text("C:SOUNDS.LIB"));
    if (driver_request(FN_FILE_LAST_ERROR, 0, 0, 0, 0) != 0) return;
    const FarAddr buffer = rt_farmalloc(4096);
    if (far_is_null(buffer)) return;
    bool played = false;
    for (const std::string& name : names) {
      if (file_open_sized(m.text(name.c_str())) < 0) continue;
      file_read(buffer, 4096);
      for (int line = 0; line < 4; ++line) file_read_line(buffer, uint8_t(line == 0 ? 0 : 40 * line));
      file_read(buffer, 4096);
      if (!played && (ends_with(name, ".MID") || ends_with(name, ".CMF"))) {
        played = true;
        const FarAddr image = load_sequence_image(m.text(name.c_str()));
        if (far_is_null(image)) continue;
        ends_with(name, ".MID") ? seq_play_midi(image) : seq_play_cmf(image);
        m.play(0.5, seq_is_playing);
        seq_stop();
        rt_farfree(image);
      }
    }
    driver_request(FN_USE_COUNTED_STRINGS, 0, 0, 0, 0);
    for (const std::string& name : names) {
      std::string counted(1, char(name.size()));
      counted += name;
      if (file_open_sized(m.copy_in(reinterpret_cast<const uint8_t*>(counted.data()), counted.size())) < 0) continue;
      file_read_line(buffer, 80);
    }
    driver_request(FN_FILE_CLOSE, 0, 0, 0, 0);
    rt_farfree(buffer);
  });
  return 0;
}
