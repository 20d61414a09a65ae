// The default OPL2 core's sample loop against libadplug's OPL3_Generate on
// any register writes an OPL2 can be given: the input is read as triples of
// a wait (a byte: below 128 that many samples, else (byte - 128) x 256), a
// register index and its value. Two chips take the same writes through the
// library's write buffer; after every sample both channels' outputs and the
// counters must agree, or the target stops.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pc/opl2_nuked.h"

namespace {

[[noreturn]] void parted() { std::abort(); }

bool same_counters(const opl3_chip& a, const opl3_chip& b) {
  if (a.timer != b.timer || a.noise != b.noise || a.tremolo != b.tremolo || a.vibpos != b.vibpos) return false;
  for (int i = 0; i < 18; ++i) {
    const opl3_slot &s = a.slot[i], &t = b.slot[i];
    if (s.pg_phase != t.pg_phase || s.eg_rout != t.eg_rout || s.eg_gen != t.eg_gen || s.out != t.out ||
        s.fbmod != t.fbmod || s.eg_out != t.eg_out || s.eg_inc != t.eg_inc)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto lib = std::make_unique<opl3_chip>(), own = std::make_unique<opl3_chip>();
  OPL3_Reset(lib.get(), pc::kOpl2SampleRate);
  OPL3_Reset(own.get(), pc::kOpl2SampleRate);
  uint32_t budget = 4 * pc::kOpl2SampleRate;  // at most four seconds of sound an input
  auto run = [&](uint32_t samples) {
    for (; samples > 0 && budget > 0; --samples, --budget) {
      int16_t x[2], y[2];
      OPL3_Generate(lib.get(), x);
      pc::nuked_opl2_sample(own.get(), y);
      if (x[0] != y[0] || x[1] != y[1]) parted();
    }
    if (!same_counters(*lib, *own)) parted();
  };
  for (size_t at = 0; at + 3 <= size; at += 3) {
    const uint8_t wait = data[at];
    run(wait < 128 ? wait : uint32_t(wait - 128) * 256);
    OPL3_WriteRegBuffered(lib.get(), data[at + 1], data[at + 2]);
    OPL3_WriteRegBuffered(own.get(), data[at + 1], data[at + 2]);
  }
  run(pc::kOpl2SampleRate / 4);
  return 0;
}
