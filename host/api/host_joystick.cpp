#include "host/api/host_joystick.h"

#include <algorithm>

#include "host/audio/sdl2_library.h"
#include "pc/pc.h"
#include "pc/worker_thread.h"

namespace host {
namespace {

// The game controller's inputs that feed the port: axes by the port's axis,
// buttons by the port's button.
constexpr SDL_GameControllerAxis kControllerAxes[4] = {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                                       SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY};
constexpr SDL_GameControllerButton kControllerButtons[4] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B,
                                                            SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y};
constexpr pc::GamePort::Axis kPortAxes[4] = {pc::GamePort::kStickAX, pc::GamePort::kStickAY, pc::GamePort::kStickBX,
                                             pc::GamePort::kStickBY};

// SDL's -32768..32767 as -1..1.
double position(Sint16 value) { return std::max(-1.0, value / 32767.0); }

}  // namespace

HostJoystick::HostJoystick(pc::Pc& pc) : pc_(pc) {}

HostJoystick::~HostJoystick() {
  pc_.game_port().on_first_access(nullptr);
  if (event_) pc_.clock().cancel(event_);
  close();
  if (sdl_) sdl_->SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void HostJoystick::start() {
  pc_.game_port().on_first_access([this] { begin(); });
}

void HostJoystick::begin() {
  // No signal handlers of SDL's own (korvun has its own for SIGINT and
  // SIGTERM), no events queued that nobody takes, and the device read
  // whether or not any window has the focus (there is none). SDL2 itself is
  // loaded here; without it, as without its joystick support, no stick is
  // plugged in.
  std::string no_sdl;
  const Sdl2Functions* sdl = sdl2().get(no_sdl);
  if (!sdl) return;
  sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl->SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  {
    const pc::OutsideSignalsBlocked blocked;  // any thread SDL starts for its devices
    if (sdl->SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
  }
  sdl_ = sdl;
  sdl_->SDL_JoystickEventState(SDL_IGNORE);
  sdl_->SDL_GameControllerEventState(SDL_IGNORE);
  open_first();
  event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); });
}

void HostJoystick::open_first() {
  if (sdl_->SDL_NumJoysticks() <= 0) return;
  // A controller's driver may start a thread of SDL's (to send it effects):
  // it leaves the signals from outside to the machine's thread.
  const pc::OutsideSignalsBlocked blocked;
  if (sdl_->SDL_IsGameController(0)) {
    controller_ = sdl_->SDL_GameControllerOpen(0);
    if (controller_) joystick_ = sdl_->SDL_GameControllerGetJoystick(controller_);
  } else {
    joystick_ = sdl_->SDL_JoystickOpen(0);
  }
  if (!joystick_) return;
  const char* name = controller_ ? sdl_->SDL_GameControllerName(controller_) : sdl_->SDL_JoystickName(joystick_);
  name_ = name ? name : "";
  pc::GamePort& port = pc_.game_port();
  port.plug(0, true);
  port.plug(1, controller_ != nullptr || sdl_->SDL_JoystickNumAxes(joystick_) >= 4);
  read_into_port();
}

void HostJoystick::close() {
  if (!joystick_) return;
  if (controller_)
    sdl_->SDL_GameControllerClose(controller_);
  else
    sdl_->SDL_JoystickClose(joystick_);
  controller_ = nullptr;
  joystick_ = nullptr;
  name_.clear();
  pc::GamePort& port = pc_.game_port();
  port.plug(0, false);
  port.plug(1, false);
  for (int b = 0; b < pc::GamePort::kButtons; ++b) port.set_button(b, false);
}

void HostJoystick::read_into_port() {
  pc::GamePort& port = pc_.game_port();
  for (int i = 0; i < 4; ++i) {
    if (controller_) {
      port.set_position(kPortAxes[i], position(sdl_->SDL_GameControllerGetAxis(controller_, kControllerAxes[i])));
      port.set_button(i, sdl_->SDL_GameControllerGetButton(controller_, kControllerButtons[i]) != 0);
    } else {
      if (i < sdl_->SDL_JoystickNumAxes(joystick_))
        port.set_position(kPortAxes[i], position(sdl_->SDL_JoystickGetAxis(joystick_, i)));
      port.set_button(i, i < sdl_->SDL_JoystickNumButtons(joystick_) && sdl_->SDL_JoystickGetButton(joystick_, i) != 0);
    }
  }
}

void HostJoystick::turn() {
  sdl_->SDL_JoystickUpdate();
  if (joystick_ && !sdl_->SDL_JoystickGetAttached(joystick_)) close();
  if (!joystick_) open_first();
  if (joystick_) read_into_port();
  event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); });
}

}  // namespace host
