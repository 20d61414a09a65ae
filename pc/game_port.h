// The IBM PC game control adapter at port 201h: two connectors, each with
// two resistive inputs (a joystick's X and Y potentiometers) and two
// digital inputs (its buttons).
//
// The adapter's figures (IBM Technical Reference, Game Control Adapter; the
// same in HelpPC's "Game Port" page):
//   - A write of any value to 201h starts four timing circuits, the four
//     halves of a 558 quad timer, each wired as a one-shot. Each stays high
//     for  time = 24.2 us + 0.011 us * r,  r = the input's resistance in
//     ohms, 0 to 100 kOhm: a 0.01 uF timing capacitor charged through the
//     stick's potentiometer in series with 2.2 kOhm (1.1 * R * C, the 555
//     family's one-shot). So 24.2 us at 0 Ohm, 574.2 us at 50 kOhm and
//     1124.2 us at 100 kOhm.
//   - A 555-family one-shot cannot be triggered again while it runs: a
//     write during a timing cycle leaves that cycle as it is, and starts
//     again only the one-shots that have already run out.
//   - Each digital input has a 1 kOhm pull-up to +5 V: with nothing driving
//     it, it reads 1; a pressed button pulls it to ground and reads 0.
//
// A read of 201h gives
//   bit 0  stick A X one-shot running     bit 4  stick A button 1 (0 = pressed)
//   bit 1  stick A Y one-shot running     bit 5  stick A button 2
//   bit 2  stick B X one-shot running     bit 6  stick B button 1
//   bit 3  stick B Y one-shot running     bit 7  stick B button 2
// (a four-button stick on connector A uses bits 6 and 7 for its buttons 3
// and 4, so the buttons are numbered 0 to 3 here, bit 4 + n).
//
// A stick that is not plugged in. On the IBM adapter an open resistive
// input never charges the capacitor, so its one-shot would never end. The
// model here is the one that programs of the time were written against and
// that reads "no joystick" cleanly: the one-shots of an unplugged stick
// never start, so its axis bits always read 0. Buttons with nothing on
// their pull-ups read 1 (released). Both sticks start unplugged, every
// button released.
//
// A position is set from the instant it is set (the host puts changes on
// the PC's clock, or sets them at its turns): a one-shot's length is fixed
// by the resistance at the instant it is triggered, since a stick moves
// little in the millisecond a timing cycle lasts. Everything is worked out
// from the clock at each read; the device schedules no events. Whatever
// feeds the port may wait for the program's first access to start (a host
// device is opened then): on_first_access.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "pc/clock.h"

namespace pc {

class Pc;

class GamePort {
 public:
  static constexpr uint16_t kPort = 0x201;

  // The four resistive inputs, numbered by their bit in the port.
  enum Axis : uint8_t { kStickAX = 0, kStickAY = 1, kStickBX = 2, kStickBY = 3 };
  static constexpr int kAxes = 4;
  static constexpr int kButtons = 4;
  static constexpr int kFirstButtonBit = 4;

  // The potentiometer's range.
  static constexpr uint32_t kMaxOhms = 100'000;
  // One-shot length: kBaseNs + kNsPerOhm * ohms (24.2 us + 0.011 us/Ohm).
  static constexpr uint64_t kBaseNs = 24'200;
  static constexpr uint64_t kNsPerOhm = 11;
  static constexpr Ticks one_shot_length(uint32_t ohms) {
    return ticks_from_ns(kBaseNs + kNsPerOhm * (ohms > kMaxOhms ? kMaxOhms : ohms));
  }
  // A position from -1 (left, up) through 0 (centred) to +1 (right, down),
  // as the resistance of a linear potentiometer: 0 to 100 kOhm.
  static uint32_t ohms_of_position(double position);

  explicit GamePort(Pc& pc);
  GamePort(const GamePort&) = delete;
  GamePort& operator=(const GamePort&) = delete;

  // Plugs stick A (0) or B (1) in, centred, or pulls it out (its one-shots
  // stop at once). The buttons are inputs of their own: a stick with four
  // buttons has them all, whichever sticks' bits they use.
  void plug(int stick, bool plugged);
  bool plugged(int stick) const { return plugged_[stick & 1]; }

  // From now on: an axis's resistance, or its position; a button's state.
  void set_ohms(Axis axis, uint32_t ohms);
  void set_position(Axis axis, double position) { set_ohms(axis, ohms_of_position(position)); }
  void set_button(int button, bool pressed);
  uint32_t ohms(Axis axis) const { return ohms_[axis]; }
  bool button(int button) const { return pressed_[button & 3]; }

  // What a read of the port gives now.
  uint8_t value() const;

  // Runs `start` once, just before the port's first read or write (empty:
  // nothing).
  void on_first_access(std::function<void()> start) { first_access_ = std::move(start); }

 private:
  static int stick_of_axis(int axis) { return axis >> 1; }
  void accessed();
  static uint8_t axis_bit(int axis) { return uint8_t(1u << axis); }
  static uint8_t button_bit(int button) { return uint8_t(1u << (kFirstButtonBit + button)); }
  bool running(int axis) const;
  void trigger();

  Pc& pc_;
  std::function<void()> first_access_;
  std::array<bool, 2> plugged_{};
  std::array<uint32_t, kAxes> ohms_{};
  std::array<bool, kButtons> pressed_{};
  // The instant each one-shot runs out (0: it has never run, and reads as
  // run out).
  std::array<Ticks, kAxes> ends_{};
};

}  // namespace pc
