// The player program's static data: its options and state, the file name it
// plays, and the driver binding's latches and buffer.
#pragma once

#include "driver/binding/request.h"
#include "driver/core/machine.h"

constexpr int PLAYER_NAME_BYTES = 80;  // file and bank names: 79 characters and the NUL
constexpr int PLAYER_LINE_BYTES = 84;  // a screen row of 79 columns, "\r\n" and the NUL

// The classification of the file argument, numbered in the order in which the
// extensions are tried.
enum class FileKind : uint8_t { wav = 1, voc = 2, cmf = 3, mid = 4 };

// The player's options and state, shared by the entry, the set-up and the
// playback routines.
struct PlayerState {
  uint16_t use_speaker;  // 1: the "PC" option on a VOC file
  uint16_t loop_music;   // 1: the "L" option
  uint16_t bank_given;   // 1: an IBK bank was named
  char bank_name[PLAYER_NAME_BYTES];  // upper-cased, NUL-terminated
  uint16_t sb_present;   // FFFFh until the set-up finds no DSP
  FarAddr current_image;  // the image being played; owned by the playback routine
  char shown_name[PLAYER_NAME_BYTES];  // the playback routine's copy of the name it prints
};

constexpr uint16_t SB_ASSUMED_PRESENT = 0xFFFF;

struct PlayerData {
  PlayerState state;
  FileKind file_kind;                 // what the command line's file was classified as
  char file_name[PLAYER_NAME_BYTES];  // the upper-cased file argument
  DosFindRecord find_record;          // the file argument's search result
  char line[PLAYER_LINE_BYTES];       // a row of the title box being put together
  BindingData binding;
};

inline PlayerData& player_data() { return *static_cast<PlayerData*>(static_area(StaticArea::player)); }
inline PlayerState& player_state() { return player_data().state; }
