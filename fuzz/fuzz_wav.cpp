// A WAV file as the player plays it through the Sound Blaster: as an image in
// far memory (fn 58), and streamed by the driver from the file itself
// (fn 59), each until it ends or for a second of emulated time, the DMA ring
// refilled from the tick, then stopped (fn 7); and the image on the PC
// speaker (fn 64).
#include "driver/binding/driver_api.h"
#include "fuzz/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Machine m(fuzz::Machine::Card::sound_blaster);
  m.put_file("SOUND.WAV", data, size);
  m.run([&] {
    const FarAddr image = m.copy_in(data, size);
    if (!far_is_null(image)) {
      wav_play_mem(image, uint16_t(size > fuzz::Machine::kImageMost ? fuzz::Machine::kImageMost : size));
      m.play(1.0, digi_is_playing);
      digi_stop();
      // On the PC speaker: some 18,600 timer interrupts a second, so a
      // quarter of one.
      spk_play_wav(image);
      m.play(0.25, spk_is_playing);
      spk_stop();
    }
    wav_play_file(m.text("C:SOUND.WAV"));
    m.play(1.0, digi_is_playing);
    digi_stop();
    if (!far_is_null(image)) rt_farfree(image);
  });
  return 0;
}
