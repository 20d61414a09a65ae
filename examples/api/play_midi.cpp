// Plays a Standard MIDI file on the emulated PC, once through, and writes the
// sound into a WAV file: an example of the korvun library API. The song plays
// on the FM chip; with --mpu it goes out of the MPU-401 instead, to the
// General MIDI synthesiser on its cable, and SENT.MID keeps everything the
// interface sent, as a Standard MIDI File.
//
//   play_midi [--mpu SENT.MID] SONG.MID OUT.WAV [MOST_SECONDS]
#include <korvun/korvun.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const char* sent = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--mpu") == 0) {
    sent = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: play_midi [--mpu SENT.MID] SONG.MID OUT.WAV [MOST_SECONDS]\n");
    return 2;
  }
  const std::filesystem::path song = std::filesystem::absolute(argv[1]);
  const double most_seconds = argc > 3 ? std::atof(argv[3]) : 600;
  try {
    korvun::Machine pc;  // a Sound Blaster Pro with its OPL2, an MPU-401
    const char drive = pc.mount(song.parent_path().string());
    const std::string name = std::string(1, drive) + ":" + pc.dos_name(drive, song.filename().string());
    pc.sound_to_file(argv[2], 48000, most_seconds);
    if (sent) pc.midi_to_file(sent);

    pc.install_driver();
    pc.sb_detect();             // finds the card and its mixer
    pc.mix_set_master(15, 15);  // the mixer starts low: full up
    pc.mix_set_fm(15, 15);
    if (sent) {
      if (pc.mpu_reset() != 0) {
        std::fprintf(stderr, "play_midi: the MPU-401 does not answer\n");
        return 1;
      }
      pc.drv_set_mode(0x10);  // the music to MIDI out alone
    }
    pc.seq_set_loop(0);  // once through: the driver loops a song unless told
    const korvun::Far image = pc.load_file(name);
    if (image.null()) {
      std::fprintf(stderr, "play_midi: cannot load %s\n", argv[1]);
      return 1;
    }
    pc.seq_play_midi(image);
    while (pc.seq_is_playing() && pc.now() < most_seconds) pc.advance(0.05);
    pc.seq_stop();
    if (sent) pc.advance(1.0);  // the synthesiser's last notes ring out
    pc.remove_driver();
    pc.release(image);
    pc.finish_sound();
    pc.finish_midi();

    const korvun::SoundStats sound = pc.sound_stats();
    std::printf("%s: %.2f seconds, peak %.3f\n", argv[2], double(sound.frames) / 48000, double(sound.peak));
  } catch (const korvun::Error& e) {
    std::fprintf(stderr, "play_midi: %s\n", e.what());
    return 1;
  }
  return 0;
}
