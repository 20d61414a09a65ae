// The options of the `korvun` command. Options come first and are the host's
// own; the first word that is not an option (or everything after "--") and
// all words after it are the player's command line, passed on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/api/joystick_script.h"
#include "host/cli/key_script.h"
#include "pc/clock.h"
#include "pc/opl2_core.h"

namespace host {

// The emulated sound cards.
enum class SoundCards {
  kPro,    // Sound Blaster Pro: DSP, mixer and OPL2
  kSb,     // Sound Blaster: DSP and OPL2, no mixer
  kAdlib,  // OPL2 alone
  kNone,   // nothing but the PC speaker
};

struct Options {
  // --list-functions, --list-devices: print the list and end.
  enum class Action { kRun, kHelp, kVersion, kListFunctions, kListDevices };
  Action action = Action::kRun;

  std::vector<std::string> words;      // the player's command line
  std::optional<std::string> output;   // -o: render the sound into this file ("-": standard output)
  std::optional<std::string> type;     // -t: the sound file's format, whatever its name says
  std::optional<double> gain_db;       // --gain: the sound scaled by this many decibels
  std::optional<double> norm_db;       // --norm: a render scaled for its peak to be this many dBFS
  std::optional<std::string> screen;   // --screen: the final screen goes here
  std::optional<std::string> dir;      // --dir: drive C: (default: the current folder)
  bool writable = false;               // --writable: the program may change C:'s files
  // Not an option: the OPL2's synthesis and a file's mixing on threads of
  // their own (the sound is the same without).
  bool threads = true;
  // Not an option: the output stage copies the frames of a settled coupling
  // instead of working each out (the sound is the same without).
  bool copy_settled = true;
  // Not an option: idle parts cost nothing (pc::PcConfig::skip_idle).
  bool skip_idle = true;
  bool quiet = false;                  // -q: no progress line or summary of a render
  std::optional<pc::Ticks> duration;   // --duration: Esc at this emulated time
  std::vector<ScriptedKey> keys;       // --keys, in time order
  // What is plugged into the game port: without --joystick, the host's own
  // joystick or game controller if one is found; --joystick SCRIPT, a stick
  // moved by the script (its moves in time order); --joystick none, nothing.
  enum class Joystick { kHost, kScript, kNone };
  Joystick joystick = Joystick::kHost;
  JoystickScript joystick_script;
  std::string joystick_text;  // the scripts as given, one after another
  SoundCards sound = SoundCards::kPro;
  uint16_t sb_port = 0x220;
  int sb_irq = 7;
  // Which of the card's settings the command line gave (the BLASTER
  // variable fills in the others).
  bool sound_given = false, sb_port_given = false, sb_irq_given = false;
  int rate = 48000;
  bool filter = true;                    // --filter: the cards' analog filters
  std::string opl = pc::default_opl2_core();
  bool mpu = true;                       // --mpu: an MPU-401 at 330h (none: no MIDI interface)
  std::optional<std::string> soundfont;  // --soundfont: the General MIDI synthesiser's SoundFont
  std::optional<std::string> midi_out;   // --midi-out: what the MPU-401 sends, as a MIDI file
  std::optional<std::string> input;      // --input: the sound the Sound Blaster records
  std::optional<std::string> requests;   // --requests: run this request script instead of the player
  std::optional<std::string> device;     // --device: the sound device's name, or a unique part of it
};

struct ParsedOptions {
  Options options;
  std::string error;  // one line, empty when the command line is good
  bool ok() const { return error.empty(); }
};

// `args` are the words after the program's own name.
ParsedOptions parse_options(const std::vector<std::string>& args);

// The base ports and interrupt lines a Sound Blaster card's jumpers offer.
bool valid_sb_port(uint16_t port);
bool valid_sb_irq(int irq);

// The text of --help (ends in a newline).
std::string help_text();

// Limits of the option values.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr double kMostGainDb = 60;      // --gain from -60 to 60
constexpr double kLowestNormDb = -60;   // --norm from -60 to 0
constexpr double kDefaultNormDb = -1;

}  // namespace host
