// The scripted keys on the PC's clock, and the keyboard's closing after them;
// how korvun ends a run the program does not end (host/cli/run_end.h): Esc at
// the default limit of a render to a file, the machine stopped when the
// program has not ended some time after an Esc, and the three ending signals
// (Esc, the machine stopped, korvun ended). All in emulated time, on a PC
// that runs no program, so nothing ends by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "host/cli/run_end.h"
#include "host/cli/session.h"
#include "host/cli/stop_signals.h"
#include "pc/pc.h"

namespace host {
namespace {

Options with(const std::vector<std::string>& args) {
  const ParsedOptions p = parse_options(args);
  EXPECT_TRUE(p.ok()) << p.error;
  return p.options;
}

TEST(ScheduledPresses, KeysArriveAtTheirTimesAndTheKeyboardClosesAfterTheLast) {
  pc::Pc pc;
  schedule_presses(pc, with({"--keys", "1:a 2:ext:72", "--duration", "3"}), false);
  pc::Keyboard& kb = pc.keyboard();
  EXPECT_FALSE(kb.closed());
  pc.run_until(pc::ticks_from_ms(999));
  EXPECT_FALSE(kb.key_waiting());
  pc.run_until(pc::ticks_from_ms(1000));
  ASSERT_TRUE(kb.key_waiting());
  EXPECT_EQ(kb.take(), 'a');
  pc.run_until(pc::ticks_from_ms(2000));
  EXPECT_EQ(kb.take(), 0);  // extended: 0, then the scan code
  EXPECT_EQ(kb.take(), 72);
  EXPECT_FALSE(kb.closed());
  pc.run_until(pc::ticks_from_ms(3000));
  EXPECT_EQ(kb.take(), 0x1B);  // --duration's Esc
  EXPECT_TRUE(kb.closed());
}

TEST(ScheduledPresses, DurationEscComesAfterKeysOfTheSameInstant) {
  pc::Pc pc;
  schedule_presses(pc, with({"--duration", "1", "--keys", "1:x"}), false);
  pc.run_until(pc::ticks_from_ms(1001));
  EXPECT_EQ(pc.keyboard().take(), 'x');
  EXPECT_EQ(pc.keyboard().take(), 0x1B);
  EXPECT_TRUE(pc.keyboard().closed());
}

TEST(ScheduledPresses, NothingScriptedClosesAtOnceUnlessATerminalTypes) {
  pc::Pc closed;
  schedule_presses(closed, Options(), false);
  EXPECT_TRUE(closed.keyboard().closed());

  pc::Pc live;
  schedule_presses(live, with({"--keys", "1:a"}), true);
  EXPECT_FALSE(live.keyboard().closed());
  live.run_until(pc::ticks_from_ms(2000));
  EXPECT_EQ(live.keyboard().take(), 'a');
  EXPECT_FALSE(live.keyboard().closed());  // the terminal may still type
}

// Runs the PC until RunStopped comes out of its clock, or `until`; returns
// when it came (nullopt if it did not).
std::optional<pc::Ticks> stopped_at(pc::Pc& pc, pc::Ticks until) {
  try {
    pc.run_until(until);
  } catch (const RunStopped&) {
    return pc.now();
  }
  return std::nullopt;
}

TEST(RunEnd, ARenderToAFileWithoutDurationPressesEscAtTheLimitAndStopsAGraceLater) {
  const pc::Ticks limit = pc::ticks_from_seconds(2);
  pc::Pc pc;
  RunEnd end(pc, with({"-o", "x.wav", "SONG.MID", "l"}), limit);
  end.start();
  pc.run_until(limit - 1);
  EXPECT_FALSE(pc.keyboard().key_waiting());
  EXPECT_TRUE(end.notes().empty());
  pc.run_until(limit);
  ASSERT_TRUE(pc.keyboard().key_waiting());
  EXPECT_EQ(pc.keyboard().take(), 0x1B);
  ASSERT_EQ(end.notes().size(), 1u);
  EXPECT_EQ(end.notes()[0],
            "pressed Esc at 2.000 s of emulated time, where a render to a file without --duration ends; "
            "--duration SECONDS sets another length");

  // The program does not end: the machine is stopped once the grace is over.
  const std::optional<pc::Ticks> stop = stopped_at(pc, limit + 2 * kGrace);
  ASSERT_TRUE(stop);
  EXPECT_GE(*stop, limit + kGrace);
  EXPECT_LE(*stop, limit + kGrace + pc::ticks_from_ms(5));
  end.note_stopped();
  EXPECT_TRUE(end.stopped_unasked());
  EXPECT_NE(end.notes().back().find("did not end within 5.000 s"), std::string::npos) << end.notes().back();
}

TEST(RunEnd, DurationBoundsEveryRunAndNothingElseBoundsPlayingToTheDevice) {
  struct Case {
    std::vector<std::string> args;
    std::optional<double> last_s;  // the bound on emulated time
    int escs;                      // pressed by RunEnd itself
  };
  const Case cases[] = {
      {{"--duration", "30", "SONG.MID"}, 35.005, 0},
      {{"-o", "x.wav", "--duration", "30", "SONG.MID"}, 35.005, 0},
      {{"-o", "x.wav", "SONG.MID", "l"}, 3605.005, 1},
      {{"SONG.MID", "l"}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Options options = with(c.args);
    const std::optional<pc::Ticks> last = last_instant(options);
    ASSERT_EQ(last.has_value(), c.last_s.has_value());
    if (last) EXPECT_NEAR(pc::seconds_from_ticks(*last), *c.last_s, 1e-6);

    // The machine never runs past the bound, and without one it runs on.
    pc::Pc pc;
    RunEnd end(pc, options, pc::ticks_from_seconds(3600));
    end.start();
    const pc::Ticks until = pc::ticks_from_seconds(last ? pc::seconds_from_ticks(*last) + 1 : 4000);
    const std::optional<pc::Ticks> stop = stopped_at(pc, until);
    EXPECT_EQ(stop.has_value(), last.has_value());
    if (stop) EXPECT_LE(*stop, *last);
    // --duration's Esc is the key script's (schedule_presses), never pressed twice.
    int escs = 0;
    while (pc.keyboard().key_waiting()) escs += pc.keyboard().take() == 0x1B;
    EXPECT_EQ(escs, c.escs);
  }
}

// SIGINT, SIGTERM and SIGHUP are Ctrl-C: the first presses Esc, a second
// stops the machine at once (the run then finishes its files), a third
// takes its own signal's action. In a child process, since the signals stay
// taken over for the rest of one; each is raised on the PC's clock, so it
// comes at an exact instant.
TEST(RunEndDeathTest, TheFirstSignalPressesEscTheSecondStopsTheMachineAndTheThirdEndsKorvun) {
  EXPECT_EXIT(
      {
        stop_signals::install();
        pc::Pc pc;
        RunEnd end(pc, with({"-o", "x.wav", "SONG.MID"}));
        end.start();
        pc.clock().schedule_at(pc::ticks_from_ms(1001), [] { raise(SIGTERM); });
        pc.clock().schedule_at(pc::ticks_from_ms(2001), [] { raise(SIGINT); });
        if (stopped_at(pc, pc::ticks_from_seconds(10))) end.note_stopped();
        std::fprintf(stderr, "Esc %s\n", pc.keyboard().peek() == 0x1B ? "waiting" : "not pressed");
        for (const std::string& note : end.notes()) std::fprintf(stderr, "%s\n", note.c_str());
        raise(SIGHUP);
        std::fprintf(stderr, "the third signal left it running\n");
        std::exit(0);
      },
      testing::KilledBySignal(SIGHUP),
      "^Esc waiting\nSIGTERM: pressed Esc at 1\\.005 s of emulated time to end the run\n"
      "a second signal: stopped the machine at 2\\.005 s of emulated time\n$");
}

}  // namespace
}  // namespace host
