// The playback routines of sampled sound, VOC and WAV; the music routines are
// in player/play_music.cpp. The file is loaded whole when an image holds it
// and played from the file itself by the driver when it is longer; the wait
// ends with the sound or with any key.
#include "driver/binding/driver_api.h"
#include "player/player.h"
#include "player/text.h"

namespace {

// The longest files played from an image: the driver reads a VOC image up
// to FF00h bytes, a WAV image up to FFFFh.
constexpr uint32_t VOC_IMAGE_MOST = 0xFF00;
constexpr uint32_t WAV_IMAGE_MOST = 0xFFFF;

constexpr int16_t NOT_STARTED = -1;
constexpr int16_t PLAYS = 1;

// Loads the file into current_image, or, when it is longer than an image of
// `most` bytes, leaves current_image null for the driver to play the file
// itself. False, after the "Unable to open" line, when it can be neither.
bool open_sound(FarAddr name, uint32_t most, uint16_t& length) {
  PlayerState& state = player_state();
  int32_t size = 0;
  state.current_image = load_file_image_within(name, most, size);
  length = uint16_t(size);
  if (!far_is_null(state.current_image) || size > int32_t(most)) return true;
  rt_printf("Unable to open \"%s\"\r\n", state.shown_name);
  return false;
}

void release_image() {
  PlayerState& state = player_state();
  rt_farfree(state.current_image);  // the driver has stopped reading it
  state.current_image = FAR_NULL;
}

void print_playing() {
  rt_textcolor(COLOUR_CYAN);
  rt_printf("Playing \"%s\" ... ", player_state().shown_name);
}

void print_done() {
  rt_printf("Done.\r\n");
  rt_textcolor(COLOUR_LIGHT_GREY);
}

void voc_on_dsp(FarAddr name) {
  PlayerState& state = player_state();
  uint16_t length = 0;
  if (!open_sound(name, VOC_IMAGE_MOST, length)) return;
  print_playing();
  if (far_is_null(state.current_image))
    voc_play_file(name);
  else
    voc_play_mem(state.current_image, length);
  // The key that ends the wait stays unread. Between two polls the
  // processor halts until the next interrupt (the driver's tick, the DSP's,
  // the keyboard's): each change the poll could see comes from one, so the
  // wait ends as promptly as a poll without pause would, and the machine
  // idles meanwhile instead of asking the driver thousands of times a second.
  while (digi_is_playing() == PLAYS && !rt_kbhit()) {
    cpu_wait_interrupt();
  }
  print_done();
  if (digi_is_playing() != 0) digi_stop();
  release_image();
}

// The speaker plays from an image only: of a file longer than an image
// holds, its first 64 KiB.
void voc_on_speaker(FarAddr name) {
  PlayerState& state = player_state();
  state.current_image = load_file_image(name);
  if (far_is_null(state.current_image)) {
    rt_printf("Unable to open \"%s\"\r\n", state.shown_name);
    return;
  }
  print_playing();
  spk_play_mem(state.current_image);
  // The key that ends the wait stays unread. A request keeps interrupts
  // disabled for longer than a slow 386 has between two of the speaker's
  // (at 18,900 a second), so each poll comes right after an interrupt, of
  // the two it waits for the second: the one before may have been held up
  // by the poll before, the second comes on time, and the poll ends before
  // the one after next.
  while (spk_is_playing() != 0 && !rt_kbhit()) {
    cpu_wait_interrupt();
    cpu_wait_interrupt();
  }
  print_done();
  if (spk_is_playing() != 0) spk_stop();
  release_image();
}

}  // namespace

void player_voc(FarAddr name) {
  PlayerState& state = player_state();
  text_copy_far(state.shown_name, sizeof state.shown_name, name);
  if (state.sb_present != 0 && state.use_speaker != 1)
    voc_on_dsp(name);
  else
    voc_on_speaker(name);
}

void player_wav(FarAddr name) {
  PlayerState& state = player_state();
  text_copy_far(state.shown_name, sizeof state.shown_name, name);
  const char* text = state.shown_name;
  if (state.sb_present == 0) {
    rt_printf("Unable to play \"%s\", no Sound Blaster card present.\r\n", text);
    return;
  }
  uint16_t length = 0;
  if (!open_sound(name, WAV_IMAGE_MOST, length)) return;
  // A file the driver refuses (not PCM, a rate the DSP has no time constant
  // for, no data) is said so before anything else.
  const int16_t started =
      far_is_null(state.current_image) ? wav_play_file(name) : wav_play_mem(state.current_image, length);
  if (started == NOT_STARTED) {
    rt_printf("Unable to play \"%s\", format not supported.\r\n", text);
    release_image();
    return;
  }
  print_playing();
  while (digi_is_playing() == PLAYS) {
    if (rt_kbhit()) {
      rt_getch();  // the key is consumed (of an extended key, its first code)
      break;
    }
    cpu_wait_interrupt();  // as in voc_on_dsp
  }
  print_done();
  if (digi_is_playing() != 0) digi_stop();
  release_image();
}
