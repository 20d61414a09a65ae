#include "pc/game_port.h"

#include <cmath>

#include "pc/pc.h"

namespace pc {

uint32_t GamePort::ohms_of_position(double position) {
  if (!(position >= -1)) position = std::isnan(position) ? 0 : -1;  // NaN: centred
  if (position > 1) position = 1;
  return uint32_t(std::lround((position + 1) / 2 * kMaxOhms));
}

GamePort::GamePort(Pc& pc) : pc_(pc) {
  ohms_.fill(kMaxOhms / 2);
  pc_.io().claim(
      kPort, kPort,
      [this](uint16_t) {
        accessed();
        return value();
      },
      [this](uint16_t, uint8_t) {
        accessed();
        trigger();
      });
}

void GamePort::accessed() {
  if (!first_access_) return;
  const std::function<void()> start = std::move(first_access_);
  first_access_ = nullptr;
  start();
}

bool GamePort::running(int axis) const { return pc_.now() < ends_[axis]; }

void GamePort::plug(int stick, bool plugged) {
  stick &= 1;
  plugged_[stick] = plugged;
  for (int axis = 0; axis < kAxes; ++axis) {
    if (stick_of_axis(axis) != stick) continue;
    ohms_[axis] = kMaxOhms / 2;
    if (!plugged) ends_[axis] = 0;
  }
}

void GamePort::set_ohms(Axis axis, uint32_t ohms) { ohms_[axis & 3] = ohms > kMaxOhms ? kMaxOhms : ohms; }

void GamePort::set_button(int button, bool pressed) { pressed_[button & 3] = pressed; }

void GamePort::trigger() {
  const Ticks now = pc_.now();
  for (int axis = 0; axis < kAxes; ++axis) {
    if (!plugged_[stick_of_axis(axis)] || running(axis)) continue;  // not retriggerable
    ends_[axis] = now + one_shot_length(ohms_[axis]);
  }
}

uint8_t GamePort::value() const {
  uint8_t v = 0;
  for (int axis = 0; axis < kAxes; ++axis)
    if (running(axis)) v |= axis_bit(axis);
  for (int button = 0; button < kButtons; ++button)
    if (!pressed_[button]) v |= button_bit(button);
  return v;
}

}  // namespace pc
