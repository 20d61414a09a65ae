// The request script's reading: what each kind of line becomes, and every
// kind of malformed line refused with its line number.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/cli/request_runner.h"
#include "host/cli/request_script.h"

namespace {

using host::parse_request_script;
using host::RequestArgument;
using host::RequestLine;

TEST(RequestScript, ReadsTimesFunctionsRegistersAndAddresses) {
  const auto s = parse_request_script(
      "# a comment line\n"
      "\n"
      "0.0   sb_detect\n"
      "0.25  DRV_SET_MODE al=0x10     # by name, any case\n"
      "      12 dx:di=load(\"C:DEMO.MID\")\n"
      "1.5   fm_note_on al=0 bx=3C7Fh\n"
      "1.5   16 al=1 bh=60 bl=127 cx=-1\n"
      "wait  2\n"
      "      voc_play_file name=\"C:MY.VOC\"\n"
      "      file_read es:bx=alloc(512)\n"
      "until seq_is_playing == 0\n"
      "9.0   until 0x3B al=2 != 0FFFFh\n");
  ASSERT_TRUE(s.ok()) << s.error;
  ASSERT_EQ(s.lines.size(), 10u);

  EXPECT_TRUE(s.lines[0].timed);
  EXPECT_EQ(s.lines[0].at, 0u);
  EXPECT_EQ(s.lines[0].function, 1);
  EXPECT_EQ(s.lines[0].number, 3);

  EXPECT_EQ(s.lines[1].at, pc::ticks_from_ms(250));
  EXPECT_EQ(s.lines[1].function, 19);
  ASSERT_EQ(s.lines[1].arguments.size(), 1u);
  EXPECT_EQ(s.lines[1].arguments[0].half, 1);
  EXPECT_EQ(s.lines[1].arguments[0].number, 0x10u);

  EXPECT_FALSE(s.lines[2].timed);
  EXPECT_EQ(s.lines[2].function, 12);
  const RequestArgument& load = s.lines[2].arguments.at(0);
  EXPECT_EQ(load.kind, RequestArgument::Kind::kLoad);
  EXPECT_EQ(load.text, "C:DEMO.MID");
  EXPECT_STREQ(host::kRegisterNames[load.reg], "dx");
  EXPECT_STREQ(host::kRegisterNames[load.offset_reg], "di");
  EXPECT_EQ(load.written, "dx:di=load(\"C:DEMO.MID\")");

  EXPECT_EQ(s.lines[3].arguments.at(1).number, 0x3C7Fu);
  const auto& halves = s.lines[4].arguments;
  ASSERT_EQ(halves.size(), 4u);
  EXPECT_EQ(halves[1].half, 2);
  EXPECT_EQ(halves[1].number, 60u);
  EXPECT_EQ(halves[3].number, 0xFFFFu) << "-1 is FFFFh";

  EXPECT_EQ(s.lines[5].kind, RequestLine::Kind::kWait);
  EXPECT_EQ(s.lines[5].wait, pc::ticks_from_seconds(2));

  EXPECT_EQ(s.lines[6].arguments.at(0).kind, RequestArgument::Kind::kName);
  EXPECT_EQ(s.lines[6].arguments.at(0).text, "C:MY.VOC");
  const RequestArgument& alloc = s.lines[7].arguments.at(0);
  EXPECT_EQ(alloc.kind, RequestArgument::Kind::kAlloc);
  EXPECT_EQ(alloc.number, 512u);
  EXPECT_STREQ(host::kRegisterNames[alloc.reg], "es");
  EXPECT_STREQ(host::kRegisterNames[alloc.offset_reg], "bx");

  EXPECT_EQ(s.lines[8].kind, RequestLine::Kind::kUntil);
  EXPECT_EQ(s.lines[8].function, 14);
  EXPECT_TRUE(s.lines[8].until_equal);
  EXPECT_EQ(s.lines[8].until_value, 0);
  EXPECT_EQ(s.lines[9].function, 0x3B);
  EXPECT_FALSE(s.lines[9].until_equal);
  EXPECT_EQ(s.lines[9].until_value, 0xFFFF);
  EXPECT_EQ(s.lines[9].arguments.at(0).number, 2u);
}

TEST(RequestScript, RefusesAMalformedLineByItsNumber) {
  const struct {
    const char* line;
    const char* says;
  } cases[] = {
      {"0.0 no_such_function", "no driver function is called 'no_such_function'"},
      {"0.0 256", "function 256 is beyond 255"},
      {"0.0 39x", "'39x' is not a function number"},
      {"5 seq_stop", "a time is written with a decimal point, as 5.0"},
      {"0.x seq_stop", "'0.x' is not a time"},
      {"1.0", "a time and nothing to do at it"},
      {"0.0 drv_set_mode al=256", "'256' is not a number for al (0 to FFh)"},
      {"0.0 sb_set_config bx=10000h", "'10000h' is not a number for bx"},
      {"0.0 sb_set_config bx=-32769", "'-32769' is not a number for bx"},
      {"0.0 drv_set_mode ah=1", "ah holds the function number"},
      {"0.0 drv_set_mode ax=1", "ah holds the function number"},
      {"0.0 drv_set_mode zz=1", "no register is called 'zz'"},
      {"0.0 drv_set_mode al", "'al' is no argument"},
      {"0.0 seq_play_midi bx:cx=load(\"C:A.MID\")", "no register pair for an address"},
      {"0.0 seq_play_midi image=C:A.MID", "an address is load(\"NAME\"), \"NAME\" or alloc(BYTES)"},
      {"0.0 seq_play_midi image=load(C:A.MID)", "a file name is written in double quotes"},
      {"0.0 voc_play_file name=\"\"", "the file name is empty"},
      {"0.0 voc_play_file name=\"C:A\tB\"", "a character DOS names cannot have"},
      {"0.0 voc_play_file name=\"C:OPEN", "a double quote is left open"},
      {"0.0 file_read buffer=alloc(0)", "alloc takes a number of bytes from 1 to 65535"},
      {"0.0 file_read buffer=alloc(65536)", "alloc takes a number of bytes"},
      {"wait", "wait takes one number of seconds"},
      {"wait 1.0 2.0", "wait takes one number of seconds"},
      {"wait soon", "'soon' is not a number of seconds"},
      {"until seq_is_playing", "until is written as until FUNCTION ARGUMENTS == NUMBER"},
      {"until == 0", "until is written as"},
      {"until seq_is_playing == 0 1", "until is written as"},
      {"until seq_is_playing == 70000", "'70000' is not a number from 0 to FFFFh"},
      // A name that is no function's, and what it may have meant.
      {"0.0 mpu_rest", "no driver function is called 'mpu_rest'; did you mean mpu_reset?"},
      {"0.0 JOY_Z", "did you mean joy_x or joy_y?"},
      {"0.0 stop", "did you mean seq_stop, spk_stop or rec_stop?"},
      {"0.0 play_midi", "did you mean seq_play_midi?"},
      {"wiat 1.0", "did you mean wait?"},
      {"until seq_is_plying == 0", "did you mean seq_is_playing?"},
      {"0.0 qqqqqq", "no driver function is called 'qqqqqq' (korvun --list-functions lists them)"},
      // A register is given once a line; only a half may follow its whole word.
      {"0.0 drv_set_mode al=1 al=2", "al is given twice"},
      {"0.0 sb_set_config bx=1 bx=2", "bx is given twice"},
      {"0.0 sb_set_config bx=1 bl=2 bl=3", "bl is given twice"},
      {"0.0 sb_set_config bl=1 bx=2", "bx is given after bl, which it overwrites"},
      {"0.0 seq_play_midi image=alloc(4) dx=5", "dx is given after image, which it overwrites"},
      {"0.0 seq_play_midi di=5 dx:di=alloc(4)", "dx:di is given after di, which it overwrites"},
      {"0.0 seq_play_midi image=alloc(4) name=\"C:A.MID\"", "name is given after image, which it overwrites"},
  };
  for (const auto& c : cases) {
    const auto s = parse_request_script(std::string("0.0 sb_detect\n# fine so far\n") + c.line + "\n0.0 seq_stop\n");
    EXPECT_FALSE(s.ok()) << c.line;
    EXPECT_EQ(s.error.rfind("line 3: ", 0), 0u) << c.line << " -> " << s.error;
    EXPECT_NE(s.error.find(c.says), std::string::npos) << c.line << " -> " << s.error;
  }
}

TEST(RequestScript, AHalfMayFollowItsWholeWordAndPairsTakeTheirOwnRegisters) {
  const auto s = parse_request_script("0.0 sb_set_config bx=1234h bl=0ABh bh=0CDh\n"
                                      "0.0 file_read ds:si=alloc(16) es:bx=alloc(8) dx=1 di=2\n");
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(s.lines[0].arguments.size(), 3u);
  EXPECT_EQ(s.lines[1].arguments.size(), 4u);
}

TEST(RequestScript, TimesNeverGoBack) {
  const auto s = parse_request_script("1.0 seq_stop\n    seq_stop\n0.5 seq_stop\n");
  EXPECT_EQ(s.error, "line 3: 0.5 is earlier than the time before it");
  EXPECT_TRUE(parse_request_script("1.0 seq_stop\n1.0 seq_stop\nwait 0.5\n1.2 seq_stop").ok())
      << "the same time again, and a time after a wait, are fine";
}

TEST(RequestScript, EveryFunctionNumberHasItsName) {
  int named = 0;
  for (int fn = 0; fn <= 255; ++fn) {
    const std::string label = host::function_label(fn);
    if (label.find('(') != std::string::npos) {
      ++named;
      const auto s = parse_request_script("0.0 " + label.substr(0, label.find('(')));
      ASSERT_TRUE(s.ok()) << label;
      EXPECT_EQ(s.lines.at(0).function, fn) << label;
    }
  }
  EXPECT_EQ(named, 76) << "1 to 78 less 39 and 40";
  EXPECT_EQ(host::function_label(12), "seq_play_midi(12)");
  EXPECT_EQ(host::function_label(40), "40");
}

// Every example script reads (those of services a build may not have yet
// included: they are run where those services are tested).
TEST(RequestScript, TheExampleScriptsRead) {
  const std::filesystem::path folder = std::filesystem::path(KORVUN_SOURCE_DIR) / "examples" / "requests";
  int scripts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".req") continue;
    ++scripts;
    const auto s = host::read_request_script(entry.path().string());
    EXPECT_TRUE(s.ok()) << entry.path() << ": " << s.error;
    EXPECT_GT(s.lines.size(), 3u) << entry.path();
  }
  EXPECT_GE(scripts, 4);
}

}  // namespace
