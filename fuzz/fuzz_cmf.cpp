// A CMF file as the player plays it with the "l" option: loaded by the
// binding's sequence loader from C:, started by fn 30 (its instruments into
// the bank, its tempo from the header) with the loop flag set, its track
// stepped on the driver's tick for half a second of emulated time, then
// stopped.
#include "driver/binding/driver_api.h"
#include "fuzz/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Machine m;
  m.put_file("SONG.CMF", data, size);
  m.run([&] {
    seq_set_loop(1);
    const FarAddr image = load_sequence_image(m.text("C:SONG.CMF"));
    if (far_is_null(image)) return;
    seq_play_cmf(image);
    m.play(0.5, seq_is_playing);
    seq_stop();
    rt_farfree(image);
  });
  return 0;
}
