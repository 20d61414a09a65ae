// A VOC file as the player plays it through the Sound Blaster: as an image in
// far memory (fn 6), and streamed by the driver from the file itself (fn 5),
// each until it ends or for a second of emulated time, the DMA ring refilled
// from the tick, then stopped (fn 7); and the image on the PC speaker (fn 27).
#include "driver/binding/driver_api.h"
#include "fuzz/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Machine m(fuzz::Machine::Card::sound_blaster);
  m.put_file("SOUND.VOC", data, size);
  m.run([&] {
    const FarAddr image = m.copy_in(data, size);
    if (!far_is_null(image)) {
      voc_play_mem(image, uint16_t(size > fuzz::Machine::kImageMost ? fuzz::Machine::kImageMost : size));
      m.play(1.0, digi_is_playing);
      digi_stop();
      // On the PC speaker, as the player plays a VOC with "pc": some 18,600
      // timer interrupts a second, so a quarter of one.
      spk_play_mem(image);
      m.play(0.25, spk_is_playing);
      spk_stop();
    }
    voc_play_file(m.text("C:SOUND.VOC"));
    m.play(1.0, digi_is_playing);
    digi_stop();
    if (!far_is_null(image)) rt_farfree(image);
  });
  return 0;
}
