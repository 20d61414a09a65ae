// What a korvun::Machine holds, for the files of host/api that implement it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/api/host_joystick.h"
#include "host/api/sound_tap.h"
#include "host/audio/midi_file_sink.h"
#include "host/audio/input_sound.h"
#include "host/machine/program.h"
#include "korvun/korvun.h"
#include "pc/pc.h"

namespace korvun {

struct Machine::Impl {
  explicit Impl(const MachineConfig& config);
  ~Impl();

  // Runs `main_line` as the client program's main line: requests, loads and
  // the passing of time all happen there. A fault of the machine is thrown
  // as Fault, and so is every later run: a stopped machine runs nothing.
  void run(const std::function<void()>& main_line);
  // Ends the client program as DOS ends one (host::Program::end); a fault
  // DOS finds there is thrown as Fault.
  void end_program();
  void need_driver() const;

  std::unique_ptr<pc::Pc> pc;
  std::unique_ptr<host::Program> program;
  std::unique_ptr<host::api::SoundTap> tap;
  std::unique_ptr<host::InputSound> input;       // what the DSP records, if any
  std::unique_ptr<host::HostJoystick> joystick;  // Joystick::host
  bool installed = false;
  std::string stopped;  // why the machine stopped; empty while it runs
  std::string drives;  // the letters mounted
  std::string sound_file;  // the file the sound goes to, kept out of DOS; empty for none
  std::unique_ptr<host::MidiFileOutput> midi_file;  // what the MPU-401 sends, while kept
  std::string midi_path;                            // its file, kept out of DOS
};

}  // namespace korvun
