// The playback routines of sequenced music, MID and CMF: the whole file
// loaded, the driver started on it, then a polling wait that ends with the
// sequence or with Esc, while "+" and "-" step the master level and, once
// that is at its end, the FM level.
#include "driver/binding/driver_api.h"
#include "player/player.h"
#include "player/text.h"

namespace {

constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t KEY_PLUS = 43;   // '+'
constexpr uint8_t KEY_MINUS = 45;  // '-'
constexpr uint8_t KEY_NONE = 0;

// The levels the set-up left both the master and the FM volume at.
constexpr uint8_t LEVEL_HIGHEST = 15;
constexpr uint8_t LEVEL_LOWEST = 0;

using SequenceStart = int16_t (*)(FarAddr image);

// The next key code, or KEY_NONE when no key is waiting. An extended key
// gives 0 and then its scan code, each taken as a key of its own.
uint8_t poll_key() { return rt_kbhit() ? rt_getch() : KEY_NONE; }

void play_sequence(FarAddr name, SequenceStart start) {
  PlayerState& state = player_state();
  text_copy_far(state.shown_name, sizeof state.shown_name, name);
  const char* text = state.shown_name;

  state.current_image = load_sequence_image(name);
  if (far_is_null(state.current_image)) {
    rt_printf("Unable to open \"%s\"\r\n", text);
    return;
  }
  rt_textcolor(COLOUR_CYAN);
  rt_printf("Playing \"%s\" ... ", text);
  start(state.current_image);

  uint8_t master = LEVEL_HIGHEST;
  uint8_t fm = LEVEL_HIGHEST;
  while (seq_is_playing() != 0) {
    const uint8_t key = poll_key();
    if (key == KEY_ESC) break;
    if (key == KEY_PLUS) {
      if (master < LEVEL_HIGHEST) {
        ++master;
        mix_set_master(master, master);
      } else if (fm < LEVEL_HIGHEST) {
        ++fm;
        mix_set_fm(fm, fm);
      }
    } else if (key == KEY_MINUS) {
      if (master > LEVEL_LOWEST) {
        --master;
        mix_set_master(master, master);
      } else if (fm > LEVEL_LOWEST) {
        --fm;
        mix_set_fm(fm, fm);
      }
    }
  }

  rt_printf("Done.\r\n");
  rt_textcolor(COLOUR_LIGHT_GREY);
  seq_stop();
  // The driver has stopped reading the image.
  rt_farfree(state.current_image);
  state.current_image = FAR_NULL;
}

}  // namespace

void player_mid(FarAddr name) { play_sequence(name, &seq_play_midi); }

void player_cmf(FarAddr name) { play_sequence(name, &seq_play_cmf); }
