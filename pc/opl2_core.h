// The sound-making core behind the OPL2: an emulator of the YM3812 from
// libadplug, chosen by name. It sees only register writes and is asked for
// mono samples at the chip's own rate (oscillator / 288, 49,716 Hz).
//
//   nuked  Nuked OPL3 in its OPL2-compatible mode: cycle-accurate, from the
//          decapsulated chip (the default; its sample loop is ours, see
//          pc/opl2_nuked.h)
//   mame   MAME's YM3812 (fmopl)
//   ken    Ken Silverman's AdLib emulator
//   woody  the DOSBox OPL core by the Woody/DOSBox team
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class Opl2Core {
 public:
  virtual ~Opl2Core() = default;
  virtual void write(uint8_t index, uint8_t value) = 0;
  // Appends `count` samples (full scale -1..1 is the chip's DAC's; one
  // operator at full level peaks at 1/8).
  virtual void generate(size_t count, std::vector<float>& out) = 0;
};

constexpr unsigned kOpl2SampleRate = 49716;
const std::vector<std::string>& opl2_core_names();
const char* default_opl2_core();
// nullptr for an unknown name.
std::unique_ptr<Opl2Core> make_opl2_core(const std::string& name);
// Not offered to users: the nuked core making its samples with libadplug's
// own sample loop, which the default's must match bit for bit (the tests and
// the benchmarks compare the two).
constexpr const char* kLibraryNuked = "nuked-library";

}  // namespace pc
