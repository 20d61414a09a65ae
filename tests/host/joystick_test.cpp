// The stick on the game port from the host: the --joystick script (good and
// malformed ones, its options), a script moving the port at its emulated
// times under the driver's poll, and the host's own device through SDL2
// (a virtual one).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "host/api/host_joystick.h"
#include "host/api/joystick_script.h"
#include "host/audio/sdl2_library.h"
#include "host/cli/options.h"
#include "pc/pc.h"
#include "tests/support/driver_harness.h"

namespace host {
namespace {

using pc::GamePort;

StickMove move_at(double seconds) {
  StickMove m;
  m.at = pc::ticks_from_seconds(seconds);
  return m;
}

TEST(JoystickScript, GoodScriptsGiveTheirMovesInTimeOrder) {
  StickMove example0 = move_at(0), example1 = move_at(1.5), example2 = move_at(2);
  example0.axes[0] = 0, example0.axes[1] = 0;
  example1.axes[0] = 1;
  example2.buttons[0] = true;
  StickMove late = move_at(3), early = move_at(0.25), same_a = move_at(1), same_b = move_at(1);
  late.axes[3] = -1, late.buttons[3] = false;
  early.axes[1] = -0.5, early.axes[0] = 0.125, early.buttons[2] = true;
  same_a.buttons[1] = true;
  same_b.buttons[1] = false;
  StickMove signs = move_at(0);
  signs.axes[0] = 0.25, signs.axes[1] = -0.75, signs.axes[2] = 1, signs.axes[3] = 0;
  struct Case {
    const char* script;
    std::vector<StickMove> moves;
    bool stick_b;
  } const cases[] = {
      {"0:x=0,y=0 1.5:x=1 2:b1=down", {example0, example1, example2}, false},
      {" 3:y2=-1,b4=up\t0.25:y=-.5,x=0.125,b3=down\n", {early, late}, true},
      {"1:b2=down 1:b2=up", {same_a, same_b}, false},  // equal times keep their order
      {"0:x=+.25,y=-0.75,x2=1.000,y2=-0", {signs}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const JoystickScript s = parse_joystick_script(c.script);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.moves, c.moves);
    EXPECT_EQ(s.stick_b, c.stick_b);
  }
}

TEST(JoystickScript, MalformedScriptsAreRefusedWithOneLine) {
  struct Case {
    const char* script;
    const char* error;
  } const cases[] = {
      {"", "the joystick script is empty (moves such as 0:x=0,y=0 1.5:x=1, or none)"},
      {"   ", "the joystick script is empty (moves such as 0:x=0,y=0 1.5:x=1, or none)"},
      {"x=1", "joystick item 'x=1' is not TIME:SETTINGS"},
      {"soon:x=1", "joystick item 'soon:x=1' has no valid time in seconds"},
      {"-1:x=1", "joystick item '-1:x=1' has no valid time in seconds"},
      {"1:", "joystick item '1:' sets nothing (x=, y=, x2=, y2=, b1= to b4=)"},
      {"1:x", "joystick item '1:x': 'x' is not INPUT=VALUE"},
      {"1:x=1,", "joystick item '1:x=1,': '' is not INPUT=VALUE"},
      {"1:z=1", "joystick item '1:z=1': 'z' is no input of the stick (x, y, x2, y2, b1 to b4)"},
      {"1:b5=down", "joystick item '1:b5=down': 'b5' is no input of the stick (x, y, x2, y2, b1 to b4)"},
      {"1:x=1.5", "joystick item '1:x=1.5': x=1.5 is no position from -1 to 1"},
      {"1:y=-2", "joystick item '1:y=-2': y=-2 is no position from -1 to 1"},
      {"1:x=", "joystick item '1:x=': x= is no position from -1 to 1"},
      {"1:x=nan", "joystick item '1:x=nan': x=nan is no position from -1 to 1"},
      {"1:x=1e0", "joystick item '1:x=1e0': x=1e0 is no position from -1 to 1"},
      {"1:x=0.1.2", "joystick item '1:x=0.1.2': x=0.1.2 is no position from -1 to 1"},
      {"1:x=--1", "joystick item '1:x=--1': x=--1 is no position from -1 to 1"},
      {"1:b1=pressed", "joystick item '1:b1=pressed': b1=pressed is neither down nor up"},
      {"1:x=0,x=1", "joystick item '1:x=0,x=1' sets x twice"},
      {"0:x=0 2:b1=down,b1=up", "joystick item '2:b1=down,b1=up' sets b1 twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const JoystickScript s = parse_joystick_script(c.script);
    EXPECT_EQ(s.error, c.error);
    EXPECT_TRUE(s.moves.empty());
    EXPECT_FALSE(s.stick_b);
  }
}

TEST(JoystickScript, TheOptionTakesScriptsThatAddUpOrNone) {
  const ParsedOptions none = parse_options({"x.mid"});
  EXPECT_EQ(none.options.joystick, Options::Joystick::kHost) << "without the option: the host's device";

  const ParsedOptions two = parse_options({"--joystick", "2:x=1", "--joystick=1:x2=-1 3:b1=down", "x.mid"});
  ASSERT_TRUE(two.ok()) << two.error;
  EXPECT_EQ(two.options.joystick, Options::Joystick::kScript);
  const std::vector<StickMove>& m = two.options.joystick_script.moves;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].at, pc::ticks_from_ms(1000));
  EXPECT_EQ(m[1].at, pc::ticks_from_ms(2000));
  EXPECT_EQ(m[2].at, pc::ticks_from_ms(3000));
  EXPECT_TRUE(two.options.joystick_script.stick_b);

  EXPECT_EQ(parse_options({"--joystick", "none", "x.mid"}).options.joystick, Options::Joystick::kNone);

  struct Bad {
    std::vector<std::string> args;
    const char* error;
  } const bad[] = {
      {{"--joystick"}, "option --joystick needs a value"},
      {{"--joystick", "1:x=2"}, "option --joystick: joystick item '1:x=2': x=2 is no position from -1 to 1"},
      {{"--joystick", "none", "--joystick", "0:x=0"}, "option --joystick: none and a script cannot be given together"},
      {{"--joystick", "0:x=0", "--joystick", "none"}, "option --joystick: none and a script cannot be given together"},
  };
  for (const Bad& b : bad) {
    const ParsedOptions p = parse_options(b.args);
    EXPECT_EQ(p.error, b.error);
  }
  EXPECT_NE(help_text().find("--joystick SCRIPT"), std::string::npos);
}

// A script on the clock of a PC running the driver: each poll finds the
// stick where the script had put it by the poll's instant.
TEST(JoystickScript, AScriptMovesTheStickAndPressesItsButtonsAtItsEmulatedTimes) {
  const JoystickScript script = parse_joystick_script("1.010:x=-1 1.020:x=1,y=-1,b2=down 1.030:b2=up,y=0");
  ASSERT_EQ(script.error, "");
  test_support::DriverHarness h;
  ASSERT_LT(h.pc().now(), pc::ticks_from_ms(900)) << "the machine has started well before the script";
  schedule_joystick(h.pc(), script);
  EXPECT_TRUE(h.pc().game_port().plugged(0));
  EXPECT_FALSE(h.pc().game_port().plugged(1)) << "stick B is not named";

  struct Poll {
    double at;  // seconds
    uint16_t x_low, x_high, y_low, y_high, button_1;
  } const polls[] = {
      {1.002, 64, 64, 64, 64, 0},       // centred from the start: the centre
      {1.0085, 64, 64, 64, 64, 0},      // the poll ends before the first move
      {1.010, 0, 2, 64, 64, 0},         // the move comes at the poll's instant
      {1.0185, 0, 2, 64, 64, 0},
      {1.020, 90, 96, 0, 2, 1},         // full right (800 reads), full up, button 2 down
      {1.030, 90, 96, 64, 64, 0},      // X stays where it was
  };
  h.run([&] {
    drv_install();
    for (const Poll& p : polls) {
      SCOPED_TRACE(p.at);
      h.pc().run_until(pc::ticks_from_seconds(p.at));
      joy_poll();
      EXPECT_GE(joy_x(), p.x_low);
      EXPECT_LE(joy_x(), p.x_high);
      EXPECT_GE(joy_y(), p.y_low);
      EXPECT_LE(joy_y(), p.y_high);
      EXPECT_EQ(joy_buttons(1), p.button_1);
      EXPECT_EQ(joy_buttons(0), 0);
    }
    drv_remove();
  });
  // Between the moves, the port holds what the last one set.
  EXPECT_EQ(h.pc().game_port().ohms(GamePort::kStickAX), GamePort::kMaxOhms);
  EXPECT_EQ(h.pc().game_port().ohms(GamePort::kStickAY), GamePort::kMaxOhms / 2);
}

TEST(JoystickScript, AMoveTakesEffectAtItsInstantToTheTick) {
  const JoystickScript script = parse_joystick_script("0.5:x=-1,b1=down 0.5:x=1");
  pc::Pc m;
  schedule_joystick(m, script);
  const pc::Ticks at = pc::ticks_from_ms(500);
  m.run_until(at - 1);
  EXPECT_EQ(m.game_port().ohms(GamePort::kStickAX), GamePort::kMaxOhms / 2);
  EXPECT_EQ(m.io().read(GamePort::kPort, m.now()), 0xF0);
  m.run_until(at);
  EXPECT_EQ(m.game_port().ohms(GamePort::kStickAX), GamePort::kMaxOhms) << "the later item of the instant";
  EXPECT_EQ(m.io().read(GamePort::kPort, m.now()), 0xE0);
}

// SDL's virtual joystick stands in for a device; a machine with a real one
// plugged in skips (the first device found would be that one). SDL2 is the
// one korvun loads, and its functions for virtual devices, which korvun
// itself never calls, are found in it here.
#define VIRTUAL_JOYSTICK_FUNCTIONS(X) \
  X(SDL_JoystickAttachVirtual)        \
  X(SDL_JoystickDetachVirtual)        \
  X(SDL_JoystickSetVirtualAxis)       \
  X(SDL_JoystickSetVirtualButton)
struct VirtualJoystickFunctions {
  VIRTUAL_JOYSTICK_FUNCTIONS(KORVUN_LIBRARY_FUNCTION)
};

class HostDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sdl_ = sdl2().get(error);
    ASSERT_NE(sdl_, nullptr) << error;
    const pc::LoadedLibrary<VirtualJoystickFunctions> found = pc::load_library<VirtualJoystickFunctions>(
        "SDL2's virtual joystick", sdl2_soname(), [](pc::SharedLibrary& library, VirtualJoystickFunctions& f) {
          return VIRTUAL_JOYSTICK_FUNCTIONS(KORVUN_LIBRARY_FIND) true;
        });
    if (!found.ok()) GTEST_SKIP() << found.error;
    virtual_ = found.functions;
    sdl_->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl_->SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
      GTEST_SKIP() << "no SDL joystick support: " << sdl_->SDL_GetError();
    started_ = true;
    if (sdl_->SDL_NumJoysticks() != 0) GTEST_SKIP() << "a joystick is plugged into this machine";
  }
  void TearDown() override {
    if (device_) sdl_->SDL_JoystickClose(device_);
    if (index_ >= 0) virtual_.SDL_JoystickDetachVirtual(index_);
    if (started_) sdl_->SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  // A virtual device with `axes` axes and `buttons` buttons, held open to
  // set its inputs.
  void attach(SDL_JoystickType type, int axes, int buttons) {
    index_ = virtual_.SDL_JoystickAttachVirtual(type, axes, buttons, 0);
    ASSERT_GE(index_, 0) << sdl_->SDL_GetError();
    device_ = sdl_->SDL_JoystickOpen(index_);
    ASSERT_NE(device_, nullptr) << sdl_->SDL_GetError();
  }
  // The device pulled out.
  void detach() {
    sdl_->SDL_JoystickClose(device_);
    device_ = nullptr;
    ASSERT_EQ(virtual_.SDL_JoystickDetachVirtual(index_), 0);
    index_ = -1;
  }
  void set(int axis, Sint16 value) { ASSERT_EQ(virtual_.SDL_JoystickSetVirtualAxis(device_, axis, value), 0); }
  void press(int button, bool down) { ASSERT_EQ(virtual_.SDL_JoystickSetVirtualButton(device_, button, down), 0); }

  const Sdl2Functions* sdl_ = nullptr;
  VirtualJoystickFunctions virtual_;
  bool started_ = false;
  int index_ = -1;
  SDL_Joystick* device_ = nullptr;
};

TEST_F(HostDevice, AJoystickIsReadIntoThePortAtEachTurnUntilItIsPulledOut) {
  pc::Pc m;
  attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 2, 4);
  HostJoystick host(m);
  host.start();
  GamePort& port = m.game_port();
  m.advance(10 * HostJoystick::kTurn);
  EXPECT_FALSE(host.connected()) << "opened before the program looks at the port";
  EXPECT_EQ(m.io().read(GamePort::kPort, m.now()), 0xF0) << "its first read opens it: still centred, no button";
  ASSERT_TRUE(host.connected());
  EXPECT_TRUE(port.plugged(0));
  EXPECT_FALSE(port.plugged(1)) << "two axes: stick A alone";

  set(0, -32768);
  set(1, 32767);
  press(0, true);
  press(3, true);
  EXPECT_EQ(port.ohms(GamePort::kStickAX), GamePort::kMaxOhms / 2) << "read at the turns only";
  m.advance(HostJoystick::kTurn);
  EXPECT_EQ(port.ohms(GamePort::kStickAX), 0u);
  EXPECT_EQ(port.ohms(GamePort::kStickAY), GamePort::kMaxOhms);
  EXPECT_EQ(m.io().read(GamePort::kPort, m.now()), 0x60) << "buttons 1 and 4 down";

  set(0, 0);
  press(0, false);
  m.advance(HostJoystick::kTurn);
  EXPECT_EQ(port.ohms(GamePort::kStickAX), GamePort::kMaxOhms / 2);
  EXPECT_EQ(m.io().read(GamePort::kPort, m.now()) & 0xF0, 0x70);

  detach();
  m.advance(HostJoystick::kTurn);
  EXPECT_FALSE(host.connected());
  EXPECT_FALSE(port.plugged(0));
  EXPECT_EQ(m.io().read(GamePort::kPort, m.now()), 0xF0) << "no stick, every button up";
}

TEST_F(HostDevice, AGameControllersSticksAreStickAAndBAndItsFaceButtonsThePortsFour) {
  pc::Pc m;
  attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX);
  HostJoystick host(m);
  host.start();
  m.io().write(GamePort::kPort, 0, m.now());  // the program's first access: a trigger
  ASSERT_TRUE(host.connected());
  if (!sdl_->SDL_IsGameController(0)) GTEST_SKIP() << "SDL gives the virtual controller no mapping";
  GamePort& port = m.game_port();
  EXPECT_TRUE(port.plugged(1));
  set(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  set(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  press(SDL_CONTROLLER_BUTTON_B, true);
  m.advance(HostJoystick::kTurn);
  EXPECT_EQ(port.ohms(GamePort::kStickAX), GamePort::kMaxOhms);
  EXPECT_EQ(port.ohms(GamePort::kStickAY), GamePort::kMaxOhms / 2);
  EXPECT_EQ(port.ohms(GamePort::kStickBY), 0u);
  EXPECT_EQ(m.io().read(GamePort::kPort, m.now()), 0xD0) << "button 2";
}

}  // namespace
}  // namespace host
