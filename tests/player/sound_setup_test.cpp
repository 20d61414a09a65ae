// The player's sound set-up and shut-down on a fresh PC: the hardware report
// as the driver answers, the options handed to the driver, the bank line, the
// requests of the shut-down, and vectors 08h and 63h put back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/core/driver_data.h"
#include "driver/fm/instruments.h"
#include "player/player.h"
#include "tests/support/dos_program.h"

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;

// What the driver of this build answers on a fresh PC to the requests the
// report is made of, asked by a program of its own.
struct Answers {
  int16_t irq = 0;
  uint16_t port = 0;
  int16_t master = 0;
  int16_t fm = 0;
};

Answers ask_driver() {
  Answers a;
  test_support::DosProgram other;
  other.load("").call([&] {
    drv_install();
    a.irq = sb_detect();
    if (a.irq > 0) {
      a.port = sb_port();
      a.master = mix_set_master(15, 15);
    } else {
      a.fm = fm_detect();
    }
    sb_shutdown();
    drv_remove();
  });
  return a;
}

// The report those answers make.
std::vector<std::string> report_for(const Answers& a) {
  std::vector<std::string> lines;
  char line[64];
  if (a.irq > 0) {
    std::snprintf(line, sizeof line, "Sound Blaster DSP installed at IRQ: %d.", a.irq);
    lines.push_back(line);
    std::snprintf(line, sizeof line, "Port address: %02x", a.port);
    lines.push_back(line);
    if (a.master != -1) lines.push_back("Sound Blaster Pro detected.");
  } else {
    lines.push_back(a.fm == 1 ? "Adlib FM sound chip detected." : "Using internal speaker.");
  }
  return lines;
}

// Sits in front of the driver on int 63h and notes each request with its answer.
struct RequestSpy {
  FarAddr driver;
  std::vector<uint8_t> functions;
  std::vector<uint16_t> answers;  // AX as each request came back
};
RequestSpy g_spy;

void spy_handler(Regs& r) {
  g_spy.functions.push_back(reg_hi(r.ax));
  call_interrupt_handler(g_spy.driver, r);
  g_spy.answers.push_back(r.ax);
}

struct Options {
  uint16_t use_speaker = 0;
  uint16_t loop_music = 0;
  const char* bank = nullptr;  // the bank name given on the command line, if any
};

class SoundSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    answers_ = ask_driver();
    g_spy = RequestSpy{};
    dos_.load("");
  }

  // Runs `body` as the main line after the start-up's part: colour 7 in force
  // and the player's state as the command line left it.
  void run(const Options& o, const std::function<void()>& body) {
    auto status = dos_.program().call([&] {
      rt_textcolor(COLOUR_LIGHT_GREY);
      PlayerState& s = player_state();
      s.use_speaker = o.use_speaker;
      s.loop_music = o.loop_music;
      s.bank_given = o.bank ? 1 : 0;
      if (o.bank) std::snprintf(s.bank_name, sizeof s.bank_name, "%s", o.bank);
      s.sb_present = SB_ASSUMED_PRESENT;
      body();
    });
    ASSERT_FALSE(status.has_value()) << "the program ended";
  }

  std::string screen(const std::vector<std::string>& lines) {
    test_support::ExpectedScreen expected;
    for (size_t i = 0; i < lines.size(); ++i) expected.put(int(i), 0, lines[i], 0x07);
    return test_support::screen_differences(dos_.pc(), expected);
  }

  std::string vector_bytes(uint8_t n) { return std::string(reinterpret_cast<char*>(dos_.pc().memory().at(n * 4u)), 4); }

  Answers answers_;
  test_support::DosProgram dos_;
};

TEST_F(SoundSetup, TheReportIsWhatTheDriverAnswersInColourSeven) {
  run({}, [&] {
    sound_setup();
    EXPECT_EQ(player_state().sb_present, answers_.irq > 0 ? SB_ASSUMED_PRESENT : 0);
    sound_shutdown();
  });
  EXPECT_EQ(screen(report_for(answers_)), "");
}

TEST_F(SoundSetup, ShutDownPutsBackBothVectorsByteForByte) {
  const std::string timer_before = vector_bytes(TIMER_VECTOR);
  const std::string driver_before = vector_bytes(DRIVER_INT);
  run({}, [&] {
    sound_setup();
    EXPECT_NE(vector_bytes(TIMER_VECTOR), timer_before) << "the driver's tick is in place while set up";
    EXPECT_NE(vector_bytes(DRIVER_INT), driver_before);
    sound_shutdown();
  });
  EXPECT_EQ(vector_bytes(TIMER_VECTOR), timer_before);
  EXPECT_EQ(vector_bytes(DRIVER_INT), driver_before);
  EXPECT_EQ(drv_data().core.installed, 0);
}

struct OptionCase {
  const char* what;
  Options options;
  uint8_t mode_flags;
  uint8_t loop_flag;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.what; }

class SoundSetupOptions : public SoundSetup, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(SoundSetupOptions, TheDriverTakesTheCommandLinesOptions) {
  const OptionCase& c = GetParam();
  run(c.options, [&] {
    sound_setup();
    const CoreState& core = drv_data().core;
    EXPECT_EQ(core.mode_flags, c.mode_flags);
    EXPECT_EQ(core.loop_flag, c.loop_flag);
    EXPECT_EQ(core.digi_poll_enabled, 1) << "each tick runs the digital-audio poll";
    sound_shutdown();
  });
  EXPECT_EQ(screen(report_for(answers_)), "") << "options print nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Options, SoundSetupOptions,
    ::testing::Values(OptionCase{"defaults", {0, 0, nullptr}, MODE_FLAGS_INITIAL, 0},
                      OptionCase{"loop", {0, 1, nullptr}, MODE_FLAGS_INITIAL, 1},
                      OptionCase{"speaker", {1, 0, nullptr}, 3, 0},
                      OptionCase{"speaker_and_loop", {1, 1, nullptr}, 3, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SoundSetup, ABankThatCannotBeOpenedIsOneLineAfterTheReport) {
  run({0, 0, "C:NOBANK.IBK"}, [&] {
    sound_setup();
    sound_shutdown();
  });
  std::vector<std::string> lines = report_for(answers_);
  lines.push_back("Unable to open .IBK file.");
  EXPECT_EQ(screen(lines), "");
}

// A truncated IBK, or an SBI file renamed .IBK, is shorter than a whole bank:
// the one line, and the built-in instruments stay, entry for entry; a whole
// one replaces them.
TEST_F(SoundSetup, ABankShorterThanAWholeIbkIsRefusedAndTheBuiltInBankStays) {
  const std::string ibk = std::string("IBK\x1a", 4) + std::string(3200, '\x2a');
  dos_.write_file("CUT.IBK", ibk.substr(0, 3203));
  dos_.write_file("RECORDS.IBK", ibk.substr(0, 4 + 128 * 16));
  dos_.write_file("SBI.IBK", std::string("SBI\x1a", 4) + std::string(32, 'N') + std::string(16, '\x2a'));
  dos_.write_file("WHOLE.IBK", ibk);
  std::vector<std::string> lines;
  for (const char* name : {"C:CUT.IBK", "C:RECORDS.IBK", "C:SBI.IBK", "C:WHOLE.IBK"}) {
    SCOPED_TRACE(name);
    const bool whole = std::string(name) == "C:WHOLE.IBK";
    run({0, 0, name}, [&] {
      sound_setup();
      const bool builtin = std::memcmp(drv_data().fm.fm_bank, drv::fm_builtin_bank, sizeof drv::fm_builtin_bank) == 0;
      EXPECT_EQ(builtin, !whole);
      if (whole) {
        EXPECT_EQ(drv_data().fm.fm_bank[0].mod_character, 0x2a);
      }
      sound_shutdown();
    });
    for (const std::string& line : report_for(answers_)) lines.push_back(line);
    if (!whole) lines.push_back("Unable to open .IBK file.");
  }
  EXPECT_EQ(screen(lines), "");
}

TEST_F(SoundSetup, ABankThatOpensPrintsNothingAndIsNotKeptOpen) {
  dos_.write_file("BANK.IBK", std::string(3204, '\x01'));
  run({0, 0, "C:BANK.IBK"}, [&] {
    sound_setup();
    EXPECT_NE(drv_data().file.handle, FILE_NO_HANDLE) << "the bank file is the driver's read source";
    sound_shutdown();
    EXPECT_EQ(drv_data().file.handle, FILE_NO_HANDLE) << "removal closed it";
  });
  EXPECT_EQ(screen(report_for(answers_)), "");
}

TEST_F(SoundSetup, ShutDownStopsOnlyWhatSaysItPlays) {
  run({}, [&] {
    sound_setup();
    g_spy.driver = vector_get(DRIVER_INT);
    vector_set(DRIVER_INT, routine_address(&spy_handler));
    sound_shutdown();  // its removal takes the spy off with the driver
    // seq_stop, then each stop only after its status request answered nonzero.
    const std::vector<uint8_t>& f = g_spy.functions;
    const std::vector<uint16_t>& ax = g_spy.answers;
    std::vector<uint8_t> expected = {13, 8};
    ASSERT_GE(f.size(), 2u);
    if (ax[1] != 0) expected.push_back(7);
    expected.push_back(28);
    ASSERT_GE(f.size(), expected.size());
    if (ax[expected.size() - 1] != 0) expected.push_back(21);
    expected.push_back(4);
    EXPECT_EQ(f, expected);
  });
}


// ---------------------------------------------------------------------------
// The report for each kind of hardware. A stand-in sits in front of the
// installed driver and answers the requests the report is made of as a driver
// on such a machine would; every other request goes on to the driver.

struct Hardware {
  int16_t irq = -1;      // fn 1
  uint16_t port = 0;     // fn 55
  bool mixer = false;    // fns 32 to 34 answer 0, else -1
  int16_t fm = 0;        // fn 35
  int16_t digi_playing = 0;  // fn 8
  int16_t spk_playing = 0;   // fn 28
};

struct Req {
  uint8_t fn, al;
  uint16_t bx;
  bool operator==(const Req&) const = default;
};
void PrintTo(const Req& r, std::ostream* os) { *os << "{fn " << int(r.fn) << " AL " << int(r.al) << " BX " << r.bx << "}"; }

struct StandIn {
  FarAddr driver;
  Hardware hw;
  std::vector<Req> requests;
};
StandIn g_card;

void stand_in_handler(Regs& r) {
  g_card.requests.push_back({reg_hi(r.ax), reg_lo(r.ax), r.bx});
  const Hardware& hw = g_card.hw;
  switch (reg_hi(r.ax)) {
    case 1: r.ax = uint16_t(hw.irq); return;
    case 55: r.ax = hw.port; return;
    case 32:
    case 33:
    case 34: r.ax = hw.mixer ? 0 : 0xFFFF; return;
    case 35: r.ax = uint16_t(hw.fm); return;
    case 8: r.ax = uint16_t(hw.digi_playing); return;
    case 28: r.ax = uint16_t(hw.spk_playing); return;
    default: call_interrupt_handler(g_card.driver, r);
  }
}

// Installs the driver and puts the stand-in in front of it; sound_setup's own
// installation then keeps it, and the removal in sound_shutdown takes it off.
void install_with_stand_in(const Hardware& hw) {
  g_card = StandIn{};
  g_card.hw = hw;
  drv_install();
  g_card.driver = vector_get(DRIVER_INT);
  vector_set(DRIVER_INT, routine_address(&stand_in_handler));
}

constexpr uint16_t kFull = 0x00FF;  // 15 on both sides

struct ReportCase {
  const char* what;
  Hardware hw;
  Options options;
  std::vector<std::string> lines;
  uint16_t sb_present;
  std::vector<Req> requests;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.what; }

class SoundSetupReport : public SoundSetup, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(SoundSetupReport, TheLinesTheRequestsAndSbPresentFollowTheHardware) {
  const ReportCase& c = GetParam();
  run(c.options, [&] {
    install_with_stand_in(c.hw);
    sound_setup();
    EXPECT_EQ(g_card.requests, c.requests);
    EXPECT_EQ(player_state().sb_present, c.sb_present);
    sound_shutdown();
  });
  EXPECT_EQ(screen(c.lines), "");
}

const Hardware kPro{5, 0x220, true, 1};
const Hardware kOlderBlaster{10, 0x240, false, 1};
const Hardware kAdlib{-1, 0, false, 1};
const Hardware kNothing{-1, 0, false, 0};
const Hardware kIrqZero{0, 0x220, true, 1};  // 0 is no interrupt line: no DSP

INSTANTIATE_TEST_SUITE_P(
    Hardware, SoundSetupReport,
    ::testing::Values(
        ReportCase{"pro",
                   kPro,
                   {},
                   {"Sound Blaster DSP installed at IRQ: 5.", "Port address: 220", "Sound Blaster Pro detected."},
                   SB_ASSUMED_PRESENT,
                   {{1, 0, 0}, {55, 0, 0}, {32, 0, kFull}, {34, 0, kFull}, {33, 0, kFull}, {29, 0, 0}, {62, 0, 1}}},
        ReportCase{"older_blaster",
                   kOlderBlaster,
                   {},
                   {"Sound Blaster DSP installed at IRQ: 10.", "Port address: 240"},
                   SB_ASSUMED_PRESENT,
                   {{1, 0, 0}, {55, 0, 0}, {32, 0, kFull}, {29, 0, 0}, {62, 0, 1}}},
        ReportCase{"adlib",
                   kAdlib,
                   {},
                   {"Adlib FM sound chip detected."},
                   0,
                   {{1, 0, 0}, {35, 0, 0}, {29, 0, 0}, {62, 0, 1}}},
        ReportCase{"nothing",
                   kNothing,
                   {},
                   {"Using internal speaker."},
                   0,
                   {{1, 0, 0}, {35, 0, 0}, {29, 0, 0}, {62, 0, 1}}},
        ReportCase{"irq_zero",
                   kIrqZero,
                   {},
                   {"Adlib FM sound chip detected."},
                   0,
                   {{1, 0, 0}, {35, 0, 0}, {29, 0, 0}, {62, 0, 1}}},
        ReportCase{"pc_option_with_a_blaster",
                   kPro,
                   {1, 0, nullptr},
                   {"Sound Blaster DSP installed at IRQ: 5.", "Port address: 220", "Sound Blaster Pro detected."},
                   SB_ASSUMED_PRESENT,
                   {{1, 0, 0},
                    {55, 0, 0},
                    {32, 0, kFull},
                    {34, 0, kFull},
                    {33, 0, kFull},
                    {19, 3, 0},
                    {29, 0, 0},
                    {62, 0, 1}}},
        ReportCase{"pc_and_loop_without_a_blaster",
                   kNothing,
                   {1, 1, nullptr},
                   {"Using internal speaker."},
                   0,
                   {{1, 0, 0}, {35, 0, 0}, {19, 3, 0}, {29, 0, 1}, {62, 0, 1}}}),
    [](const auto& info) { return std::string(info.param.what); });

struct ShutdownCase {
  int16_t digi_playing, spk_playing;
  std::vector<uint8_t> functions;
};

TEST_F(SoundSetup, ShutDownStopsExactlyTheOutputsThatStillPlay) {
  for (const ShutdownCase& c : {ShutdownCase{0, 0, {13, 8, 28, 4}}, ShutdownCase{1, 0, {13, 8, 7, 28, 4}},
                                ShutdownCase{0, 1, {13, 8, 28, 21, 4}}, ShutdownCase{1, 1, {13, 8, 7, 28, 21, 4}}}) {
    SCOPED_TRACE(testing::Message() << "digital " << c.digi_playing << ", speaker " << c.spk_playing);
    Hardware hw = kPro;
    hw.digi_playing = c.digi_playing;
    hw.spk_playing = c.spk_playing;
    run({}, [&] {
      install_with_stand_in(hw);
      sound_setup();
      g_card.requests.clear();
      sound_shutdown();
      EXPECT_EQ(drv_data().core.installed, 0);
    });
    std::vector<uint8_t> functions;
    for (const Req& r : g_card.requests) functions.push_back(r.fn);
    EXPECT_EQ(functions, c.functions);
  }
}

}  // namespace
