// SDL2, for the sound device (device_sink.cpp), the host's joystick
// (host/api/host_joystick.h) and `korvun --version`: opened by its SONAME
// when first asked for, which is when the sound device or the joystick is
// first opened, so that a render to a file, which needs neither, loads
// neither SDL2 nor the libraries under it (X11, Wayland, the sound servers'
// clients). Every function korvun calls is in the list below and is called
// through the table, typed by SDL2's own header.
#pragma once

#include <SDL2/SDL.h>

#include "pc/shared_library.h"

#define KORVUN_SDL2_FUNCTIONS(X)  \
  X(SDL_GetVersion)               \
  X(SDL_GetError)                 \
  X(SDL_SetHint)                  \
  X(SDL_InitSubSystem)            \
  X(SDL_QuitSubSystem)            \
  X(SDL_Delay)                    \
  X(SDL_GetTicks64)               \
  X(SDL_GetNumAudioDevices)       \
  X(SDL_GetAudioDeviceName)       \
  X(SDL_OpenAudioDevice)          \
  X(SDL_CloseAudioDevice)         \
  X(SDL_PauseAudioDevice)         \
  X(SDL_QueueAudio)               \
  X(SDL_GetQueuedAudioSize)       \
  X(SDL_ClearQueuedAudio)         \
  X(SDL_NumJoysticks)             \
  X(SDL_JoystickEventState)       \
  X(SDL_JoystickUpdate)           \
  X(SDL_JoystickOpen)             \
  X(SDL_JoystickClose)            \
  X(SDL_JoystickName)             \
  X(SDL_JoystickGetAttached)      \
  X(SDL_JoystickNumAxes)          \
  X(SDL_JoystickNumButtons)       \
  X(SDL_JoystickGetAxis)          \
  X(SDL_JoystickGetButton)        \
  X(SDL_IsGameController)         \
  X(SDL_GameControllerEventState) \
  X(SDL_GameControllerOpen)       \
  X(SDL_GameControllerClose)      \
  X(SDL_GameControllerName)       \
  X(SDL_GameControllerGetJoystick) \
  X(SDL_GameControllerGetAxis)    \
  X(SDL_GameControllerGetButton)

namespace host {

struct Sdl2Functions {
  KORVUN_SDL2_FUNCTIONS(KORVUN_LIBRARY_FUNCTION)
};

// The SONAME opened, found from the library the build was configured with.
const char* sdl2_soname();
// SDL2, loaded at the first call (tried once: a failure stays); its error
// says "cannot load SDL2 (SONAME): REASON".
const pc::LoadedLibrary<Sdl2Functions>& sdl2();

}  // namespace host
