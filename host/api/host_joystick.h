// The host's own joystick or game controller on the PC's game port, through
// SDL2: the first device found is plugged in, and at every turn (a periodic
// event on the PC's clock, every few milliseconds of emulated time) its state
// is read into the port.
//
// A game controller (a device SDL knows a mapping for) gives its left stick
// as stick A, its right stick as stick B and its A, B, X and Y buttons as
// the port's buttons 1 to 4. Any other joystick gives its axes 0 and 1 as
// stick A, 2 and 3 (if it has them) as stick B, and its first four buttons.
// A device pulled out leaves the port empty; one plugged in later is taken
// at the next turn. Nothing of SDL's is loaded or started before the
// program first reads or writes the port: a run that never looks at the
// game port pays neither for SDL2, nor for its joystick support, nor for
// the turns.
#pragma once

#include <string>

#include "pc/clock.h"

struct _SDL_Joystick;
struct _SDL_GameController;

namespace pc {
class Pc;
}

namespace host {

struct Sdl2Functions;

class HostJoystick {
 public:
  static constexpr pc::Ticks kTurn = pc::ticks_from_ms(5);

  explicit HostJoystick(pc::Pc& pc);
  HostJoystick(const HostJoystick&) = delete;
  HostJoystick& operator=(const HostJoystick&) = delete;
  ~HostJoystick();

  // From the program's first access to the port on: takes the first device,
  // if any, and schedules the first turn. Without SDL's joystick support
  // nothing happens, quietly: no stick is plugged in.
  void start();
  // Whether a device is plugged into the port now, and its name.
  bool connected() const { return joystick_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  void begin();
  void turn();
  void open_first();
  void close();
  void read_into_port();

  pc::Pc& pc_;
  const Sdl2Functions* sdl_ = nullptr;  // SDL2's, once its subsystem is initialised
  _SDL_Joystick* joystick_ = nullptr;
  _SDL_GameController* controller_ = nullptr;  // also set when the device is a game controller
  std::string name_;
  pc::Clock::EventId event_ = 0;
};

}  // namespace host
