// The request script's reading: what each kind of line becomes, and every
// kind of malformed line refused with its line number.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "host/cli/request_runner.h"
#include "host/cli/request_script.h"

namespace {

using host::parse_request_script;
using host::RequestArgument;
using host::RequestLine;

// The lines of a script that do something, as the runner takes them.
std::vector<RequestLine> lines_of(const host::RequestScript& script) {
  std::vector<RequestLine> lines;
  host::RequestLines cursor(script);
  for (RequestLine line; cursor.next(line);) lines.push_back(line);
  return lines;
}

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
  const std::vector<RequestLine> lines = lines_of(s);
  ASSERT_EQ(lines.size(), 10u);

  EXPECT_TRUE(lines[0].timed);
  EXPECT_EQ(lines[0].at, 0u);
  EXPECT_EQ(lines[0].function, 1);
  EXPECT_EQ(lines[0].number, 3);

  EXPECT_EQ(lines[1].at, pc::ticks_from_ms(250));
  EXPECT_EQ(lines[1].function, 19);
  ASSERT_EQ(lines[1].arguments.size(), 1u);
  EXPECT_EQ(lines[1].arguments[0].half, 1);
  EXPECT_EQ(lines[1].arguments[0].number, 0x10u);

  EXPECT_FALSE(lines[2].timed);
  EXPECT_EQ(lines[2].function, 12);
  const RequestArgument& load = lines[2].arguments.at(0);
  EXPECT_EQ(load.kind, RequestArgument::Kind::kLoad);
  EXPECT_EQ(load.text, "C:DEMO.MID");
  EXPECT_STREQ(host::kRegisterNames[load.reg], "dx");
  EXPECT_STREQ(host::kRegisterNames[load.offset_reg], "di");
  EXPECT_EQ(load.written, "dx:di=load(\"C:DEMO.MID\")");

  EXPECT_EQ(lines[3].arguments.at(1).number, 0x3C7Fu);
  const auto& halves = lines[4].arguments;
  ASSERT_EQ(halves.size(), 4u);
  EXPECT_EQ(halves[1].half, 2);
  EXPECT_EQ(halves[1].number, 60u);
  EXPECT_EQ(halves[3].number, 0xFFFFu) << "-1 is FFFFh";

  EXPECT_EQ(lines[5].kind, RequestLine::Kind::kWait);
  EXPECT_EQ(lines[5].wait, pc::ticks_from_seconds(2));

  EXPECT_EQ(lines[6].arguments.at(0).kind, RequestArgument::Kind::kName);
  EXPECT_EQ(lines[6].arguments.at(0).text, "C:MY.VOC");
  const RequestArgument& alloc = lines[7].arguments.at(0);
  EXPECT_EQ(alloc.kind, RequestArgument::Kind::kAlloc);
  EXPECT_EQ(alloc.number, 512u);
  EXPECT_STREQ(host::kRegisterNames[alloc.reg], "es");
  EXPECT_STREQ(host::kRegisterNames[alloc.offset_reg], "bx");

  EXPECT_EQ(lines[8].kind, RequestLine::Kind::kUntil);
  EXPECT_EQ(lines[8].function, 14);
  EXPECT_TRUE(lines[8].until_equal);
  EXPECT_EQ(lines[8].until_value, 0);
  EXPECT_EQ(lines[9].function, 0x3B);
  EXPECT_FALSE(lines[9].until_equal);
  EXPECT_EQ(lines[9].until_value, 0xFFFF);
  EXPECT_EQ(lines[9].arguments.at(0).number, 2u);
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
      {"0.0 file_read buffer=alloc(-1)", "alloc takes a number of bytes from 1 to 65535"},
      {"0.0 file_read buffer=alloc(-0x10)", "alloc takes a number of bytes"},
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

TEST(RequestScript, AllocTakesEveryCountFrom1To65535) {
  const auto s = parse_request_script("0.0 file_read buffer=alloc(1)\n0.0 file_read buffer=alloc(0FFFFh)\n");
  ASSERT_TRUE(s.ok()) << s.error;
  const std::vector<RequestLine> lines = lines_of(s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].arguments.at(0).number, 1u);
  EXPECT_EQ(lines[1].arguments.at(0).number, 65535u);
}

// A word quoted in an error shows its first 40 bytes, then "...", never
// cutting a UTF-8 character.
TEST(RequestScript, AnErrorQuotesAtMost40BytesOfAWord) {
  const struct {
    std::string line;
    std::string says;
  } cases[] = {
      {"0.0 " + std::string(2'000, 'x'), "line 1: no driver function is called '" + std::string(40, 'x') + "...'"},
      {"0.0 " + std::string(40, 'x'), "line 1: no driver function is called '" + std::string(40, 'x') + "'"},
      {"0.0 x" + std::string(30, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",  // the cut falls inside a character
       "line 1: no driver function is called '" + std::string(31, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...'"},
      {"0.0 seq_stop al=" + std::string(3'000, '9'), "line 1: '" + std::string(40, '9') + "...' is not a number for al"},
      {"0.0 voc_play_file name=" + std::string(3'000, 'n'), "not '" + std::string(40, 'n') + "...'"},
      {std::string(3'000, '1') + ".5 seq_stop\n1.0 seq_stop\n0.5 seq_stop", "line 1: '" + std::string(40, '1') + "...' is not a time"},
      {"1.0 seq_stop\n0." + std::string(3'000, '0') + "1 seq_stop", "line 2: 0." + std::string(38, '0') + "... is earlier"},
  };
  for (const auto& c : cases) {
    const auto s = parse_request_script(c.line);
    EXPECT_NE(s.error.find(c.says), std::string::npos) << s.error;
    EXPECT_LT(s.error.size(), 160u) << s.error;
    EXPECT_FALSE(s.too_long);
  }
}

// At most 16 MiB in all and 4096 bytes a line (its newline aside); what goes
// past is refused as too long, and a malformed line before it as malformed.
TEST(RequestScript, IsReadUpTo16MiBAndLinesUpTo4096Bytes) {
  const std::string good = "0.0 sb_detect   # ";
  const std::string longest = good + std::string(4096 - good.size(), '.');
  const auto fits = parse_request_script("0.0 fm_detect\n" + longest + "\n" + longest);
  EXPECT_TRUE(fits.ok()) << fits.error;
  EXPECT_EQ(lines_of(fits).size(), 3u);
  for (const std::string& text : {"0.0 fm_detect\n" + longest + ".\n0.0 sb_detect", "0.0 fm_detect\n" + longest + "."}) {
    const auto s = parse_request_script(text);
    EXPECT_EQ(s.error, "line 2: longer than 4096 bytes, the most a line of a script may be");
    EXPECT_TRUE(s.too_long);
  }
  // 4096 lines of 4096 bytes: 16 MiB to the byte.
  std::string most;
  for (int i = 0; i < 4096; ++i) most += (i == 0 ? longest.substr(0, 4095) : "#" + std::string(4094, '-')) + "\n";
  ASSERT_EQ(most.size(), size_t(16) << 20);
  const auto whole = parse_request_script(most);
  EXPECT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(lines_of(whole).size(), 1u);
  const auto over = parse_request_script(most + "\n");
  EXPECT_EQ(over.error, "longer than 16 MiB (16777216 bytes), the most a script may be");
  EXPECT_TRUE(over.too_long);
  EXPECT_TRUE(over.text.empty()) << "nothing kept of a script refused";
  const auto malformed = parse_request_script("0.0 fm_detect\n0.0 no_such\n" + std::string(size_t(17) << 20, '\n'));
  EXPECT_EQ(malformed.error, "line 2: no driver function is called 'no_such' (korvun --list-functions lists them)");
  EXPECT_FALSE(malformed.too_long);
}

// Taken a piece at a time, the script is the same whatever the pieces: lines
// that span them, a last line without its newline, the line numbers.
TEST(RequestScript, ReadInPiecesItIsReadAsWhole) {
  const std::string text =
      "# first\n\n0.0 sb_detect\n0.25 drv_set_mode al=0x10  # mode\r\n    12 dx:di=load(\"C:DEMO.MID\")\n"
      "wait 2\nuntil seq_is_playing == 0\n9.0 voc_play_file name=\"C:A.VOC\"";
  const std::vector<RequestLine> whole = lines_of(parse_request_script(text));
  ASSERT_EQ(whole.size(), 6u);
  EXPECT_EQ(whole.back().number, 8);
  for (size_t piece : {1, 2, 3, 7, 64}) {
    host::RequestScriptReader reader;
    for (size_t at = 0; at < text.size(); at += piece) ASSERT_TRUE(reader.take(std::string_view(text).substr(at, piece)));
    const host::RequestScript s = reader.finish();
    ASSERT_TRUE(s.ok()) << s.error;
    const std::vector<RequestLine> lines = lines_of(s);
    ASSERT_EQ(lines.size(), whole.size()) << piece;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].number, whole[i].number) << piece;
      EXPECT_EQ(lines[i].function, whole[i].function) << piece;
      EXPECT_EQ(lines[i].at, whole[i].at) << piece;
      EXPECT_EQ(lines[i].arguments.size(), whole[i].arguments.size()) << piece;
    }
  }
  // A line too long is seen across pieces too, and the reading stops there.
  host::RequestScriptReader reader;
  EXPECT_TRUE(reader.take("0.0 sb_detect\n" + std::string(4000, '#')));
  EXPECT_FALSE(reader.take(std::string(100, '#')));
  EXPECT_FALSE(reader.take("\n0.0 sb_detect\n"));
  EXPECT_EQ(reader.finish().error, "line 2: longer than 4096 bytes, the most a line of a script may be");
}

TEST(RequestScript, AHalfMayFollowItsWholeWordAndPairsTakeTheirOwnRegisters) {
  const auto s = parse_request_script("0.0 sb_set_config bx=1234h bl=0ABh bh=0CDh\n"
                                      "0.0 file_read ds:si=alloc(16) es:bx=alloc(8) dx=1 di=2\n");
  ASSERT_TRUE(s.ok()) << s.error;
  const std::vector<RequestLine> lines = lines_of(s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].arguments.size(), 3u);
  EXPECT_EQ(lines[1].arguments.size(), 4u);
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
      EXPECT_EQ(lines_of(s).at(0).function, fn) << label;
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
    EXPECT_GT(lines_of(s).size(), 3u) << entry.path();
  }
  EXPECT_GE(scripts, 4);
}

}  // namespace
