// A Standard MIDI file as the player plays it with the "l" option: loaded by
// the binding's sequence loader from C: (fn 23, fn 24), played by fn 12 with
// the loop flag set, its tracks stepped on the driver's tick for half a second
// of emulated time, then stopped.
#include "driver/binding/driver_api.h"
#include "fuzz/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Machine m;
  m.put_file("SONG.MID", data, size);
  m.run([&] {
    seq_set_loop(1);
    const FarAddr image = load_sequence_image(m.text("C:SONG.MID"));
    if (far_is_null(image)) return;
    seq_play_midi(image);
    m.play(0.5, seq_is_playing);
    seq_stop();
    rt_farfree(image);
  });
  return 0;
}
