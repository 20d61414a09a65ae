// The MID and CMF playback routines on a fresh PC with the driver installed:
// the lines they print and their colours, the requests they make (seen by a
// spy in front of the driver on int 63h), the Esc, "+" and "-" keys with the
// master and FM levels, extended keys, the image released at the end; and
// the shipped examples played through them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/core/driver_data.h"
#include "player/player.h"
#include "tests/support/dos_program.h"
#include "tests/support/long_songs.h"
#include "tests/support/sequence_images.h"
#include "tests/support/sound_analysis.h"

extern char** environ;

namespace {

using test_support::bytes;
using test_support::end_of_track;
using test_support::ExpectedScreen;
using test_support::mtrk;
using test_support::smf;
using test_support::vlq;

constexpr uint8_t kGrey = 0x07;
constexpr uint8_t kCyan = 0x03;
constexpr uint8_t kFnMaster = 32;
constexpr uint8_t kFnFm = 34;

struct Request {
  uint8_t function;
  uint16_t bx;
  uint16_t dx;
  bool operator==(const Request&) const = default;
};

struct Spy {
  FarAddr driver;
  std::vector<Request> requests;
};
Spy g_spy;

void spy_handler(Regs& r) {
  g_spy.requests.push_back({reg_hi(r.ax), r.bx, r.dx});
  call_interrupt_handler(g_spy.driver, r);
}

using Routine = void (*)(FarAddr);

struct Kind {
  const char* name;
  const char* file;
  Routine routine;
  uint8_t start_function;
  double tick;  // seconds a tick of its tunes lasts
};
// A MID tune has no tempo event and plays at the default 120 beats a minute
// (96 ticks a quarter: divisor 6190); a CMF tune at its 500 clock ticks a
// second (divisor 2386).
const Kind kMid{"MID", "SONG.MID", &player_mid, 12, 6190 / 1193182.0};
const Kind kCmf{"CMF", "SONG.CMF", &player_cmf, 30, 2386 / 1193182.0};

// A tune of `ticks` ticks in either format.
std::string tune(const Kind& kind, uint32_t ticks) {
  const std::string events = bytes({0x00, 0x90, 60, 64}) + vlq(ticks - 1) + bytes({0x80, 60, 0}) + end_of_track();
  if (kind.start_function == 12) return smf(0, 96, {mtrk(events)});
  test_support::CmfSpec spec;
  spec.clock_ticks = 500;
  spec.instruments = {test_support::test_instrument(1)};
  spec.music = events;
  return test_support::cmf(spec);
}

// The whole number of ticks nearest to `seconds` of a tune of `kind`.
uint32_t ticks_lasting(const Kind& kind, double seconds) { return uint32_t(seconds / kind.tick + 0.5); }

std::string read_host_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlayMusic : public ::testing::Test {
 protected:
  explicit PlayMusic(const pc::PcConfig& config = pc::PcConfig()) : dos_(config) {}

  void SetUp() override {
    g_spy = Spy{};
    dos_.load("");
  }

  // Key presses at emulated times after the routine begins.
  void press_at(double seconds, uint8_t code) { presses_.push_back({seconds, code, false}); }
  void press_extended_at(double seconds, uint8_t scan) { presses_.push_back({seconds, scan, true}); }

  // Runs the routine on `name` with the driver installed and the loop flag
  // given; returns the emulated seconds the routine took.
  double play(const Kind& kind, const std::string& name, uint8_t loop) {
    pc::Pc& pc = dos_.pc();
    double took = 0;
    auto status = dos_.program().call([&] {
      rt_textcolor(COLOUR_LIGHT_GREY);
      rt_clrscr();
      drv_install();
      seq_set_loop(loop);
      g_spy.driver = vector_get(DRIVER_INT);
      vector_set(DRIVER_INT, routine_address(&spy_handler));
      pc.keyboard().set_closed(false);
      for (const Press& p : presses_) {
        pc.clock().schedule_in(pc::ticks_from_seconds(p.seconds), [&pc, p] {
          if (p.extended)
            pc.keyboard().press_extended(p.code);
          else
            pc.keyboard().press(p.code);
        });
      }
      std::snprintf(player_data().file_name, sizeof player_data().file_name, "%s", name.c_str());
      const pc::Ticks start = pc.now();
      kind.routine(far_addr(player_data().file_name));
      took = double(pc.now() - start) / double(pc::ticks_from_seconds(1.0));
      rt_printf("|");  // shows the colour the routine left in force
      vector_set(DRIVER_INT, g_spy.driver);
      drv_remove();
    });
    EXPECT_FALSE(status.has_value()) << "the program ended";
    return took;
  }

  std::vector<Request> mixer_requests() const {
    std::vector<Request> out;
    for (const Request& r : g_spy.requests)
      if (r.function == kFnMaster || r.function == kFnFm) out.push_back(r);
    return out;
  }
  std::vector<uint8_t> functions() const {
    std::vector<uint8_t> out;
    for (const Request& r : g_spy.requests) out.push_back(r.function);
    return out;
  }

  struct Press {
    double seconds;
    uint8_t code;
    bool extended;
  };
  std::vector<Press> presses_;
  test_support::DosProgram dos_;
};

Request master(uint16_t level) { return {kFnMaster, uint16_t(level * 16 + level), 0}; }
Request fm(uint16_t level) { return {kFnFm, uint16_t(level * 16 + level), 0}; }

std::vector<Request> without_dx(std::vector<Request> v) {
  for (Request& r : v) r.dx = 0;
  return v;
}

TEST_F(PlayMusic, AFileThatCannotBeOpenedGivesTheUnableLineInColourSevenAndNothingElse) {
  for (const Kind* kind : {&kMid, &kCmf}) {
    g_spy = Spy{};
    dos_.load("");
    const std::string name = std::string("NOFILE.") + kind->name;
    play(*kind, name, 0);
    ExpectedScreen expected;
    expected.put(0, 0, "Unable to open \"" + name + "\"", kGrey);
    expected.put(1, 0, "|", kGrey);
    EXPECT_EQ(test_support::screen_differences(dos_.pc(), expected), "") << kind->name;
    EXPECT_EQ(functions(), (std::vector<uint8_t>{23})) << kind->name << ": nothing is started or stopped";
    EXPECT_TRUE(far_is_null(player_state().current_image));
  }
}

// A song larger than free memory: sized, never read, the "Unable to open"
// line and nothing else.
TEST_F(PlayMusic, ASongLargerThanFreeMemoryGivesTheUnableLineAndIsNeverRead) {
  for (const Kind* kind : {&kMid, &kCmf}) {
    g_spy = Spy{};
    dos_.load("");
    std::string song = tune(*kind, 100);
    song.resize(700000, '\0');
    dos_.write_file(kind->file, song);
    play(*kind, kind->file, 0);
    ExpectedScreen expected;
    expected.put(0, 0, std::string("Unable to open \"") + kind->file + "\"", kGrey);
    expected.put(1, 0, "|", kGrey);
    EXPECT_EQ(test_support::screen_differences(dos_.pc(), expected), "") << kind->name;
    EXPECT_EQ(functions(), (std::vector<uint8_t>{23})) << kind->name << ": nothing is read, started or stopped";
    EXPECT_TRUE(far_is_null(player_state().current_image));
  }
}

TEST_F(PlayMusic, ATuneThatEndsByItselfGivesThePlayingAndDoneLineInCyan) {
  for (const Kind* kind : {&kMid, &kCmf}) {
    g_spy = Spy{};
    dos_.load("");
    dos_.write_file(kind->file, tune(*kind, ticks_lasting(*kind, 0.5)));
    const double took = play(*kind, kind->file, 0);
    ExpectedScreen expected;
    expected.put(0, 0, std::string("Playing \"") + kind->file + "\" ... Done.", kCyan);
    expected.put(1, 0, "|", kGrey);
    EXPECT_EQ(test_support::screen_differences(dos_.pc(), expected), "") << kind->name;
    EXPECT_NEAR(took, 0.5, 0.05) << kind->name;

    // Loaded (23, 24), started, polled, stopped.
    const std::vector<uint8_t> f = functions();
    ASSERT_GE(f.size(), 5u) << kind->name;
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 3), (std::vector<uint8_t>{23, 24, kind->start_function}));
    EXPECT_EQ(f.back(), 13);
    for (size_t i = 3; i + 1 < f.size(); ++i) EXPECT_EQ(f[i], 14) << kind->name << " request " << i;

    // The image was released: its DOS block is free again.
    const uint16_t image_segment = g_spy.requests[2].dx;
    EXPECT_EQ(dos_.pc().memory().read16((uint32_t(image_segment - 1) << 4) + 1), 0) << kind->name;
    EXPECT_TRUE(far_is_null(player_state().current_image));
  }
}

TEST_F(PlayMusic, ATunePlaysForAsLongAsItsEventsSayWithinATick) {
  // The fixed costs of loading and starting cancel out.
  for (const Kind* kind : {&kMid, &kCmf}) {
    const double tick = kind->tick;
    double took[2];
    const uint32_t lengths[2] = {300, 800};
    for (int i = 0; i < 2; ++i) {
      g_spy = Spy{};
      dos_.load("");
      dos_.write_file(kind->file, tune(*kind, lengths[i]));
      took[i] = play(*kind, kind->file, 0);
    }
    EXPECT_NEAR(took[1] - took[0], 500 * tick, tick) << kind->name;
  }
}

TEST_F(PlayMusic, SixteenMinusesLowerMasterToZeroThenFmAndAPlusRaisesMasterFirst) {
  for (const Kind* kind : {&kMid, &kCmf}) {
    g_spy = Spy{};
    presses_.clear();
    dos_.load("");
    dos_.write_file(kind->file, tune(*kind, 5000));
    press_at(0.05, '+');  // both at 15: nothing
    for (int i = 0; i < 16; ++i) press_at(0.1 + 0.01 * i, '-');
    press_at(0.3, '+');
    press_at(0.4, 'x');  // ignored
    press_at(0.5, 27);
    const double took = play(*kind, kind->file, 1);
    EXPECT_NEAR(took, 0.5, 0.01) << kind->name << ": Esc ends the loop";

    std::vector<Request> expected;
    for (int level = 14; level >= 0; --level) expected.push_back(master(uint16_t(level)));
    expected.push_back(fm(14));
    expected.push_back(master(1));
    EXPECT_EQ(without_dx(mixer_requests()), expected) << kind->name;
    EXPECT_EQ(functions().back(), 13) << kind->name;
    EXPECT_FALSE(dos_.pc().keyboard().key_waiting()) << kind->name << ": every key was read";
  }
}

TEST_F(PlayMusic, TheLevelsStayWithinZeroAndFifteen) {
  dos_.write_file("SONG.MID", tune(kMid, 5000));
  for (int i = 0; i < 40; ++i) press_at(0.01 + 0.002 * i, '-');
  for (int i = 0; i < 40; ++i) press_at(0.2 + 0.002 * i, '+');
  press_at(0.4, 27);
  play(kMid, "SONG.MID", 1);
  std::vector<Request> expected;
  for (int level = 14; level >= 0; --level) expected.push_back(master(uint16_t(level)));
  for (int level = 14; level >= 0; --level) expected.push_back(fm(uint16_t(level)));
  for (int level = 1; level <= 15; ++level) expected.push_back(master(uint16_t(level)));
  for (int level = 1; level <= 15; ++level) expected.push_back(fm(uint16_t(level)));
  EXPECT_EQ(without_dx(mixer_requests()), expected);
}

TEST_F(PlayMusic, EachCodeOfAnExtendedKeyIsAKeyOfItsOwn) {
  dos_.write_file("SONG.MID", tune(kMid, 5000));
  press_extended_at(0.05, 45);  // 0, then 45: "-"
  press_extended_at(0.10, 43);  // 0, then 43: "+"
  press_extended_at(0.15, 1);   // the Esc key's scan code is not Esc's character
  press_extended_at(0.20, 27);  // 0, then 27: ends the loop
  const double took = play(kMid, "SONG.MID", 1);
  EXPECT_NEAR(took, 0.2, 0.01);
  EXPECT_EQ(without_dx(mixer_requests()), (std::vector<Request>{master(14), master(15)}));
  EXPECT_FALSE(dos_.pc().keyboard().key_waiting());
}

TEST_F(PlayMusic, WithTheLoopFlagTheTunePlaysOnUntilEsc) {
  for (const Kind* kind : {&kMid, &kCmf}) {
    g_spy = Spy{};
    presses_.clear();
    dos_.load("");
    dos_.write_file(kind->file, tune(*kind, ticks_lasting(*kind, 0.2)));  // a pass
    press_at(3.0, 27);
    EXPECT_NEAR(play(*kind, kind->file, 1), 3.0, 0.01) << kind->name;
  }
}

// A PC without any sound device: no FM chip, no Sound Blaster.
pc::PcConfig silent_pc() {
  pc::PcConfig config;
  config.opl2 = false;
  return config;
}

class PlayMusicWithoutSound : public PlayMusic {
 protected:
  PlayMusicWithoutSound() : PlayMusic(silent_pc()) {}
};

TEST_F(PlayMusicWithoutSound, TheSequenceStillRunsToItsEndOrToEsc) {
  ASSERT_FALSE(dos_.pc().has_opl());
  for (const Kind* kind : {&kMid, &kCmf}) {
    g_spy = Spy{};
    presses_.clear();
    dos_.load("");
    dos_.write_file(kind->file, tune(*kind, ticks_lasting(*kind, 0.5)));
    EXPECT_NEAR(play(*kind, kind->file, 0), 0.5, 0.05) << kind->name << ": to its end";
    ExpectedScreen expected;
    expected.put(0, 0, std::string("Playing \"") + kind->file + "\" ... Done.", kCyan);
    expected.put(1, 0, "|", kGrey);
    EXPECT_EQ(test_support::screen_differences(dos_.pc(), expected), "") << kind->name;

    g_spy = Spy{};
    press_at(1.0, 27);
    dos_.load("");
    EXPECT_NEAR(play(*kind, kind->file, 1), 1.0, 0.01) << kind->name << ": looped until Esc";
  }
}

// The shipped examples, played through the routines.
const std::filesystem::path kExamples = std::filesystem::path(KORVUN_SOURCE_DIR) / "examples";

struct ExampleCase {
  const Kind* kind;
  const char* file;
};

TEST_F(PlayMusic, TheExamplesPlayOnManyVoicesAndEndWithinThirtySeconds) {
  for (const ExampleCase& c : {ExampleCase{&kMid, "DEMO.MID"}, ExampleCase{&kCmf, "DEMO.CMF"}}) {
    const std::string file = read_host_file(kExamples / c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    g_spy = Spy{};
    presses_.clear();
    dos_.load("");
    dos_.write_file(c.file, file);
    std::set<int> keyed_voices;
    uint8_t drums = 0;
    dos_.pc().opl().set_write_log([&](uint8_t index, uint8_t value) {
      if (index >= 0xB0 && index <= 0xB8 && (value & 0x20)) keyed_voices.insert(index - 0xB0);
      if (index == 0xBD && (value & 0x20)) drums |= value & 0x1F;
    });
    const double took = play(*c.kind, c.file, 0);
    dos_.pc().opl().set_write_log(nullptr);
    EXPECT_GT(took, 15.0) << c.file;
    EXPECT_LT(took, 30.0) << c.file;
    EXPECT_GE(keyed_voices.size(), 4u) << c.file;
    if (c.kind == &kCmf) {
      EXPECT_EQ(drums, 0x1F) << "all five rhythm-mode drums sound";
      EXPECT_EQ(dos_.pc().pit().divisor(0), 65536u) << "removal gives the timer back";
      for (int v = 6; v < 9; ++v) EXPECT_EQ(keyed_voices.count(v), 0u) << "voice " << v << " is a drum voice";
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The whole program: the built `korvun` run on the examples with its sound
// going to a file, keys pressed by a script.

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::vector<std::string> screen;
  std::vector<int16_t> frames;  // interleaved stereo
  int rate = 0;
};

// The samples of a 16-bit PCM WAV file.
bool read_wav(const fs::path& p, std::vector<int16_t>& frames, int& rate) {
  const std::string s = read_host_file(p);
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return false;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
  };
  bool pcm16 = false;
  for (size_t at = 12; at + 8 <= s.size();) {
    const uint32_t length = u32(at + 4);
    if (s.compare(at, 4, "fmt ") == 0) {
      rate = int(u32(at + 12));
      pcm16 = uint8_t(s[at + 8]) == 1 && uint8_t(s[at + 10]) == 2 && uint8_t(s[at + 22]) == 16;
    } else if (s.compare(at, 4, "data") == 0 && pcm16) {
      const size_t n = std::min<size_t>(length, s.size() - at - 8) / 2;
      frames.resize(n);
      std::memcpy(frames.data(), s.data() + at + 8, n * 2);
      return true;
    }
    at += 8 + length + (length & 1);
  }
  return false;
}

class KorvunMusic : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-music-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Outcome run(const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {KORVUN_BINARY, "-o", (dir_ / "sound.wav").string(), "--screen",
                                       (dir_ / "screen.txt").string(), "--dir", dir_.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome r;
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << KORVUN_BINARY;
      return r;
    }
    int ws = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid, &ws, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "korvun did not end";
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        break;
      }
      usleep(1000);
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::istringstream screen(read_host_file(dir_ / "screen.txt"));
    for (std::string line; std::getline(screen, line);) r.screen.push_back(line);
    EXPECT_TRUE(read_wav(dir_ / "sound.wav", r.frames, r.rate)) << "no 16-bit WAV written";
    return r;
  }

  void copy_example(const char* name) { fs::copy_file(kExamples / name, dir_ / name); }

  // The level of one second of the left channel from `from` seconds on.
  static double level(const Outcome& r, double from) {
    std::vector<float> left = test_support::channel_of(r.frames, 0);
    const size_t a = size_t(from * r.rate), b = std::min(left.size(), size_t((from + 1.0) * r.rate));
    if (a >= b) return 0;
    return test_support::rms(std::vector<float>(left.begin() + long(a), left.begin() + long(b)));
  }
  static double seconds(const Outcome& r) { return r.rate ? double(r.frames.size()) / 2 / r.rate : 0; }

  fs::path dir_;
};

bool has_line(const Outcome& r, const std::string& line) {
  return std::find(r.screen.begin(), r.screen.end(), line) != r.screen.end();
}

TEST_F(KorvunMusic, TheMidiExampleLoopsUntilEscAndSounds) {
  copy_example("DEMO.MID");
  const Outcome r = run({"--keys", "4:esc", "DEMO.MID", "l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r, "Playing \"DEMO.MID\" ... Done.")) << testing::PrintToString(r.screen);
  EXPECT_NEAR(seconds(r), 4.0, 0.3);
  EXPECT_GT(level(r, 0.5), 0.01);
  EXPECT_GT(level(r, 2.5), 0.01);
}

TEST_F(KorvunMusic, TheCmfExampleEndsByItselfWithinThirtySeconds) {
  copy_example("DEMO.CMF");
  const Outcome r = run({"DEMO.CMF"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r, "Playing \"DEMO.CMF\" ... Done.")) << testing::PrintToString(r.screen);
  EXPECT_GT(seconds(r), 25.0);
  EXPECT_LT(seconds(r), 30.0);
  for (double at : {1.0, 10.0, 20.0}) EXPECT_GT(level(r, at), 0.01) << at << " s";
}

TEST_F(KorvunMusic, AFileTheDriverRefusesEndsAtOnce) {
  fs::path bad = dir_ / "BAD.CMF";
  std::ofstream(bad, std::ios::binary) << "A.H. not a CMF file at all, but named as one.";
  const Outcome r = run({"BAD.CMF"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r, "Playing \"BAD.CMF\" ... Done.")) << testing::PrintToString(r.screen);
  EXPECT_LT(seconds(r), 1.0);
}

// A song whose tempo doubles halfway: twelve short notes, four quarters apart
// at 120 beats a minute, then eight at 240.
std::string two_tempo_song(std::vector<double>& onsets) {
  using namespace test_support;
  const uint16_t tpq = 96;
  std::string tempo_track =
      vlq(0) + tempo_event(500000) + vlq(384) + tempo_event(250000) + vlq(384) + bytes({0xFF, 0x2F, 0x00});
  std::string notes = vlq(0) + bytes({0xC0, 0});
  uint32_t at = 0;
  const std::vector<uint32_t> ticks = {0, 96, 192, 288, 384, 432, 480, 528, 576, 624, 672, 720};
  for (uint32_t t : ticks) {
    notes += vlq(t - at) + bytes({0x90, 72, 120}) + vlq(24) + bytes({0x80, 72, 0});
    at = t + 24;
    onsets.push_back(t < 384 ? t / 96.0 * 0.5 : 2.0 + (t - 384) / 96.0 * 0.25);
  }
  notes += vlq(768 - at) + bytes({0xFF, 0x2F, 0x00});
  return smf(1, tpq, {mtrk(tempo_track), mtrk(notes)});
}

// Where notes begin in the sound: the windows of 2 ms whose level jumps up
// from quiet.
std::vector<double> onsets_of(const std::vector<float>& s, int rate) {
  const size_t w = size_t(rate) / 500;
  std::vector<double> level;
  for (size_t i = 0; i + w <= s.size(); i += w)
    level.push_back(test_support::rms(std::vector<float>(s.begin() + long(i), s.begin() + long(i + w))));
  const double peak = *std::max_element(level.begin(), level.end());
  std::vector<double> found;
  bool quiet = true;
  for (size_t i = 0; i < level.size(); ++i) {
    if (quiet && level[i] > 0.4 * peak) {
      found.push_back(double(i * w) / rate);
      quiet = false;
    } else if (!quiet && level[i] < 0.1 * peak) {
      quiet = true;
    }
  }
  return found;
}

TEST_F(KorvunMusic, NoteOnsetsInTheSoundFallWhereTheTemposPutThem) {
  std::vector<double> expected;
  std::ofstream(dir_ / "TEMPO.MID", std::ios::binary) << two_tempo_song(expected);
  const Outcome r = run({"TEMPO.MID"});
  ASSERT_EQ(r.status, 0);
  const std::vector<double> heard = onsets_of(test_support::channel_of(r.frames, 0), r.rate);
  ASSERT_EQ(heard.size(), expected.size()) << testing::PrintToString(heard);
  // Within a tick and the timer's rounding: the tick is a whole number of
  // PIT clocks (500,000 us at 96 ticks a quarter runs on divisor 6190, 0.4 %
  // short of the exact 5,208 us).
  for (size_t i = 1; i < heard.size(); ++i)
    EXPECT_NEAR(heard[i] - heard[0], expected[i], 0.006 + 0.005 * expected[i]) << "note " << i;
}

// The notes of `song` rendered by korvun begin where the file's own times
// put them (against the first): each within a tick of 2.6 ms and the 2 ms
// window that finds it; and the song ends by itself, within a second of its
// last note.
void expect_notes_at_their_times(const Outcome& r, const test_support::TimedSong& song,
                                 const std::string& name) {
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r, "Playing \"" + name + "\" ... Done.")) << testing::PrintToString(r.screen);
  const std::vector<double> heard = onsets_of(test_support::channel_of(r.frames, 0), r.rate);
  ASSERT_EQ(heard.size(), song.onsets.size()) << testing::PrintToString(heard);
  for (size_t i = 1; i < heard.size(); ++i)
    EXPECT_NEAR(heard[i] - heard[0], song.onsets[i] - song.onsets[0], 0.005) << name << ": note " << i;
  const double rendered = double(r.frames.size()) / 2 / r.rate;
  EXPECT_LT(rendered, heard[0] + song.onsets.back() - song.onsets[0] + 1.0) << name;
}

TEST_F(KorvunMusic, ALongTrackPastTheFirst64KiBPlaysEveryNoteAtItsTime) {
  const test_support::TimedSong song = test_support::long_track_midi(32, 100000);
  ASSERT_GT(song.bytes.size(), 95000u);
  ASSERT_EQ(uint8_t(song.bytes[0xFFFF]), 0x90) << "a note-on's data bytes lie past the first 64 KiB";
  std::ofstream(dir_ / "LONG.MID", std::ios::binary) << song.bytes;
  expect_notes_at_their_times(run({"LONG.MID"}), song, "LONG.MID");
}

TEST_F(KorvunMusic, FortyTracksEachWithANoteOfItsOwnAllSound) {
  const test_support::TimedSong song = test_support::many_track_midi(40);
  std::ofstream(dir_ / "WIDE.MID", std::ios::binary) << song.bytes;
  expect_notes_at_their_times(run({"WIDE.MID"}), song, "WIDE.MID");
}

TEST_F(KorvunMusic, ACmfMusicBlockPastTheFirst64KiBPlaysToItsEndAtItsTimes) {
  const test_support::TimedSong song = test_support::long_cmf(32, 90000);
  ASSERT_GT(song.bytes.size(), 85000u);
  ASSERT_EQ(uint8_t(song.bytes[0xFFFF]), 0x90) << "a note-on's data bytes lie past the first 64 KiB";
  std::ofstream(dir_ / "LONG.CMF", std::ios::binary) << song.bytes;
  const Outcome r = run({"LONG.CMF"});
  expect_notes_at_their_times(r, song, "LONG.CMF");
}

TEST_F(KorvunMusic, ASongLargerThanFreeMemoryIsUnableToOpenAndNothingPlays) {
  for (const char* name : {"HUGE.MID", "HUGE.CMF"}) {
    std::string song = std::string(name).ends_with("MID") ? test_support::long_track_midi(32, 100000).bytes
                                                          : test_support::long_cmf(32, 90000).bytes;
    song.resize(700000, '\0');
    std::ofstream(dir_ / name, std::ios::binary) << song;
    const Outcome r = run({name});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_TRUE(has_line(r, std::string("Unable to open \"") + name + "\"")) << testing::PrintToString(r.screen);
    int16_t loudest = 0;
    for (int16_t v : r.frames) loudest = std::max<int16_t>(loudest, int16_t(std::abs(v)));
    EXPECT_EQ(loudest, 0) << name << ": nothing sounds";
  }
}

}  // namespace
