// An SBI instrument as a driver client loads it (the binding's
// load_instrument_file: fn 23, fn 24, fn 15) into bank entries 0 and 127 and
// into slot -1 (no entry), then played on a melodic voice and as a drum.
#include "driver/binding/driver_api.h"
#include "fuzz/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Machine m;
  m.put_file("SOUND.SBI", data, size);
  m.run([&] {
    const FarAddr name = m.text("C:SOUND.SBI");
    for (int16_t slot : {0, 127, -1}) load_instrument_file(name, slot);
    fm_program(0, 0);
    fm_note_on(0, 60, 100);
    fm_program(1, 127);
    fm_note_on(1, 72, 64);
    fm_note_on(9, 36, 127);
    m.play(0.05, nullptr);
    fm_note_off(0, 60);
    fm_note_off(1, 72);
  });
  return 0;
}
