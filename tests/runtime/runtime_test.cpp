// The runtime library against stand-in int 10h and int 21h handlers that
// record every call: the exact BIOS and DOS traffic of each service, the
// formatter, the colour rule, the command-tail split and the start-up's break
// handling.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/core/machine.h"
#include "host/machine/program.h"
#include "pc/pc.h"
#include "runtime/runtime_data.h"
#include "tests/support/far_memory.h"

namespace {

struct Services {
  std::vector<Regs> video;
  std::vector<Regs> dos;
  std::string written;               // the text of every write-string call
  std::vector<std::string> pieces;   // each write-string call's text
  uint16_t cursor = 0x0000;          // DH row, DL column
  uint16_t cell = 0x0720;            // AH=08h answer
  // DOS answers.
  uint16_t alloc_segment = 0x3000;
  bool alloc_fails = false;
  bool find_fails = false;
  FarAddr dta{0x0080, 0x1111};
  std::string find_pattern;
  uint16_t find_attributes = 0;
  uint8_t key_status = 0;
  uint8_t key = 0;
  std::function<void()> on_write;  // runs inside each write-string call
};
Services g;

void set_carry(Regs& r, bool c) { r.flags = uint16_t(c ? (r.flags | FLAG_CARRY) : (r.flags & ~FLAG_CARRY)); }

void fake_video(Regs& r) {
  g.video.push_back(r);
  switch (reg_hi(r.ax)) {
    case 0x03:
      r.dx = g.cursor;
      r.cx = 0x0607;
      break;
    case 0x08:
      r.ax = g.cell;
      break;
    case 0x13: {
      std::string s = test_support::peek(FarAddr{r.bp, r.es}, r.cx);
      g.written += s;
      g.pieces.push_back(s);
      g.cursor = uint16_t(g.cursor + r.cx);
      if (g.on_write) g.on_write();
      break;
    }
    default:
      break;
  }
}

void fake_dos(Regs& r) {
  g.dos.push_back(r);
  switch (reg_hi(r.ax)) {
    case 0x07:
      r.ax = reg_make(0x07, g.key);
      break;
    case 0x0B:
      r.ax = reg_make(0x0B, g.key_status);
      break;
    case 0x1A:
      g.dta = FarAddr{r.dx, r.ds};
      break;
    case 0x2F:
      r.es = g.dta.seg;
      r.bx = g.dta.off;
      break;
    case 0x48:
      if (g.alloc_fails) {
        r.ax = 8;
        r.bx = 0x100;
        set_carry(r, true);
      } else {
        r.ax = g.alloc_segment;
        set_carry(r, false);
      }
      break;
    case 0x49:
      set_carry(r, false);
      break;
    case 0x4E: {
      g.find_pattern = test_support::peek_text(FarAddr{r.dx, r.ds});
      g.find_attributes = r.cx;
      if (g.find_fails) {
        r.ax = 2;
        set_carry(r, true);
      } else {
        DosFindRecord rec{};
        rec.attribute = DOS_ATTR_ARCHIVE;
        rec.size[0] = 0x34;
        rec.size[1] = 0x12;
        std::strcpy(rec.name, "SONG.MID");
        test_support::poke(g.dta, std::string(reinterpret_cast<const char*>(&rec), sizeof rec));
        set_carry(r, false);
      }
      break;
    }
    case 0x4C:
      throw pc::ProgramExit{reg_lo(r.ax)};
    default:
      break;
  }
}

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Services{};
    program_.call([] {
      vector_set(0x10, routine_address(&fake_video));
      vector_set(0x21, routine_address(&fake_dos));
      rt_data().text_attribute = 0x07;
    });
  }
  void TearDown() override { g = Services{}; }

  void run(const std::function<void()>& body) { program_.call(body); }

  // Writes a DOS command tail into the PSP: length byte at 80h, text, CR.
  void set_tail(const std::string& tail, int length_byte = -1) {
    uint8_t* psp = pc_.memory().at(pc::FarAddr{0, program_.psp()});
    psp[0x80] = uint8_t(length_byte >= 0 ? length_byte : int(tail.size()));
    std::memcpy(psp + 0x81, tail.data(), tail.size());
    psp[0x81 + tail.size()] = 0x0D;
  }

  pc::Pc pc_;
  host::Program program_{pc_, ""};
};

TEST_F(Runtime, PrintfFormatsLikeTheCLibraryOfTheSixteenBitTarget) {
  struct Case {
    std::function<int()> print;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[] { return rt_printf("plain text\r\n"); }, "plain text\r\n"},
      {[] { return rt_printf("%d|%i|%d", 42, -7, 0); }, "42|-7|0"},
      {[] { return rt_printf("%5d|%-5d|%05d|%-05d", 42, 42, -42, 42); }, "   42|42   |-0042|42   "},
      {[] { return rt_printf("%d %u", 40000, -1); }, "-25536 65535"},  // int is 16 bits wide
      {[] { return rt_printf("%d", -32768); }, "-32768"},
      {[] { return rt_printf("%x|%X|%02x|%04X", 0xbeef, 0xbeef, 5, 0x2a); }, "beef|BEEF|05|002A"},
      {[] { return rt_printf("Port address: %02x", 0x220); }, "Port address: 220"},
      {[] { return rt_printf("%ld|%lu|%lx|%lX", int32_t(-100000), uint32_t(4000000000u), uint32_t(0xDEADBEEF),
                             uint32_t(0x1F)); },
       "-100000|4000000000|deadbeef|1F"},
      {[] { return rt_printf("%ld", int32_t(INT32_MIN)); }, "-2147483648"},
      {[] { return rt_printf("%08lx|%-8ld|", uint32_t(0xABC), int32_t(12)); }, "00000abc|12      |"},
      {[] { return rt_printf("%c%c%3c|%-3c|", 'o', 'k', 'x', 'y'); }, "ok  x|y  |"},
      {[] { return rt_printf("\"%s\" %6s|%-6s|%.2s", "A.MID", "ab", "cd", "xyz"); }, "\"A.MID\"     ab|cd    |xy"},
      {[] { return rt_printf("100%% %s", static_cast<const char*>(nullptr)); }, "100% (null)"},
      {[] { return rt_printf("%*d|%-*d|", 4, 7, 3, 8); }, "   7|8  |"},
      {[] { return rt_printf("%+d % d %.3d", 5, 5, 7); }, "+5  5 007"},
      {[] { return rt_printf("%q!"); }, "%q!"},
      {[] { return rt_printf("\xC9\xCD\xBB"); }, "\xC9\xCD\xBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    g.written.clear();
    int count = -1;
    run([&] { count = c.print(); });
    EXPECT_EQ(g.written, c.text);
    EXPECT_EQ(count, int(c.text.size()));
  }
}

TEST_F(Runtime, PrintfWritesAtTheCursorWithTheBiosWriteStringInTheCurrentAttribute) {
  g.cursor = 0x0305;
  run([] {
    rt_data().text_attribute = 0x1E;
    rt_printf("Hi %d\r\n", 9);
  });
  ASSERT_EQ(g.video.size(), 2u);
  EXPECT_EQ(reg_hi(g.video[0].ax), 0x03);
  EXPECT_EQ(reg_hi(g.video[0].bx), 0);  // page 0
  const Regs& w = g.video[1];
  EXPECT_EQ(w.ax, 0x1301);  // write string, attribute in BL, cursor moved
  EXPECT_EQ(w.bx, 0x001E);
  EXPECT_EQ(w.cx, 6);
  EXPECT_EQ(w.dx, 0x0305);
  // The text lives in the runtime's own data, inside the program's memory.
  FarAddr area{};
  run([&] { area = far_addr(&rt_data()); });
  uint32_t text = far_linear(FarAddr{w.bp, w.es});
  EXPECT_GE(text, far_linear(area));
  EXPECT_LT(text, far_linear(area) + sizeof(RuntimeData));
  EXPECT_EQ(g.written, "Hi 9\r\n");

  // Nothing to print, nothing written.
  g.video.clear();
  run([] { rt_printf(""); });
  EXPECT_TRUE(g.video.empty());
}

TEST_F(Runtime, LongOutputGoesOutInPiecesEachAtTheCursorTheLastOneLeft) {
  std::string long_text(400, 'x');
  for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = char('a' + i % 26);
  int count = 0;
  run([&] { count = rt_printf("%s|%s", long_text.c_str(), "end"); });
  EXPECT_EQ(count, 404);
  EXPECT_EQ(g.written, long_text + "|end");
  ASSERT_GE(g.pieces.size(), 3u);
  // Every write-string call follows a cursor read, and starts where the one
  // before it left the cursor.
  uint16_t expected_position = 0;
  for (size_t i = 0; i < g.video.size(); i += 2) {
    EXPECT_EQ(reg_hi(g.video[i].ax), 0x03);
    ASSERT_LT(i + 1, g.video.size());
    EXPECT_EQ(reg_hi(g.video[i + 1].ax), 0x13);
    EXPECT_EQ(g.video[i + 1].dx, expected_position);
    expected_position = uint16_t(expected_position + g.video[i + 1].cx);
  }
}

TEST_F(Runtime, TextColourChangesOnlyTheForegroundAndTheBlinkBit) {
  struct Case {
    uint8_t attribute, colour, result;
  };
  for (Case c : {Case{0x07, 9, 0x09}, Case{0x17, 9, 0x19}, Case{0x1F, 142, 0x9E}, Case{0xF0, 7, 0x77},
                 Case{0x07, 0x8F, 0x8F}, Case{0x4E, 0x10, 0x40}, Case{0x9E, 3, 0x13}}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.attribute) << " " << int(c.colour));
    uint8_t got = 0;
    run([&] {
      rt_data().text_attribute = c.attribute;
      rt_textcolor(c.colour);
      got = rt_data().text_attribute;
    });
    EXPECT_EQ(got, c.result);
  }
}

TEST_F(Runtime, ClearScreenBlanksTheWholeScreenInTheAttributeAndHomesTheCursor) {
  run([] {
    rt_data().text_attribute = 0x1B;
    rt_clrscr();
  });
  ASSERT_EQ(g.video.size(), 2u);
  EXPECT_EQ(g.video[0].ax, 0x0600);
  EXPECT_EQ(reg_hi(g.video[0].bx), 0x1B);
  EXPECT_EQ(g.video[0].cx, 0x0000);
  EXPECT_EQ(g.video[0].dx, 0x184F);
  EXPECT_EQ(reg_hi(g.video[1].ax), 0x02);
  EXPECT_EQ(reg_hi(g.video[1].bx), 0);
  EXPECT_EQ(g.video[1].dx, 0x0000);
}

TEST_F(Runtime, ConsoleAttributeComesFromTheCellUnderTheCursor) {
  struct Case {
    uint16_t cell;
    uint8_t attribute;
  };
  for (Case c : {Case{0x1E41, 0x1E}, Case{0x0720, 0x07}, Case{0x0020, 0x07}, Case{0x7000, 0x70}}) {
    g.cell = c.cell;
    g.video.clear();
    uint8_t got = 0;
    run([&] {
      rt_console_init();
      got = rt_data().text_attribute;
    });
    EXPECT_EQ(got, c.attribute);
    ASSERT_EQ(g.video.size(), 1u);
    EXPECT_EQ(reg_hi(g.video[0].ax), 0x08);
    EXPECT_EQ(reg_hi(g.video[0].bx), 0);
  }
}

TEST_F(Runtime, FarAllocationAsksDosForWholeParagraphs) {
  struct Case {
    uint32_t bytes;
    int paragraphs;  // -1: DOS is not asked and the result is null
  };
  for (Case c : {Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{65535, 4096}, Case{65536, 4096}, Case{0xFFFF0, 0xFFFF},
                 Case{0, -1}, Case{0xFFFF1, -1}, Case{0x100000, -1}, Case{0x100001, -1}, Case{0xFFFFFFFF, -1}}) {
    SCOPED_TRACE(c.bytes);
    g.dos.clear();
    FarAddr block{1, 1};
    run([&] { block = rt_farmalloc(c.bytes); });
    if (c.paragraphs < 0) {
      EXPECT_TRUE(g.dos.empty());
      EXPECT_TRUE(far_is_null(block));
    } else {
      ASSERT_EQ(g.dos.size(), 1u);
      EXPECT_EQ(reg_hi(g.dos[0].ax), 0x48);
      EXPECT_EQ(g.dos[0].bx, c.paragraphs);
      EXPECT_EQ(block.seg, 0x3000);
      EXPECT_EQ(block.off, 0);
    }
  }
  g.alloc_fails = true;
  FarAddr block{1, 1};
  run([&] { block = rt_farmalloc(100); });
  EXPECT_TRUE(far_is_null(block));

  g.dos.clear();
  run([] {
    rt_farfree(FarAddr{0, 0x3456});
    rt_farfree(FAR_NULL);
  });
  ASSERT_EQ(g.dos.size(), 1u);
  EXPECT_EQ(reg_hi(g.dos[0].ax), 0x49);
  EXPECT_EQ(g.dos[0].es, 0x3456);
}

TEST_F(Runtime, FindFirstSearchesIntoItsOwnRecordAndGivesTheDtaBack) {
  DosFindRecord record{};
  int found = -2;
  FarAddr record_addr{}, path_addr{};
  run([&] {
    record_addr = far_addr(&rt_data().find_record);
    path_addr = far_addr(rt_data().find_path);
    // The pattern may come from anywhere; DOS gets a copy in program memory.
    found = rt_findfirst("*.MID", &record, 0x02);
  });
  EXPECT_EQ(found, 0);
  ASSERT_EQ(g.dos.size(), 4u);
  EXPECT_EQ(reg_hi(g.dos[0].ax), 0x2F);
  EXPECT_EQ(reg_hi(g.dos[1].ax), 0x1A);
  EXPECT_EQ(far_linear(FarAddr{g.dos[1].dx, g.dos[1].ds}), far_linear(record_addr));
  EXPECT_EQ(reg_hi(g.dos[2].ax), 0x4E);
  EXPECT_EQ(far_linear(FarAddr{g.dos[2].dx, g.dos[2].ds}), far_linear(path_addr));
  EXPECT_EQ(g.find_pattern, "*.MID");
  EXPECT_EQ(g.find_attributes, 0x02);
  EXPECT_EQ(reg_hi(g.dos[3].ax), 0x1A);
  EXPECT_EQ(g.dta.seg, 0x1111);  // the DTA the program had before
  EXPECT_EQ(g.dta.off, 0x0080);
  EXPECT_STREQ(record.name, "SONG.MID");
  EXPECT_EQ(find_record_size(record), 0x1234u);
  EXPECT_EQ(record.attribute, DOS_ATTR_ARCHIVE);

  g.dos.clear();
  g.find_fails = true;
  DosFindRecord untouched{};
  untouched.name[0] = 'Z';
  run([&] { found = rt_findfirst("NONE.MID", &untouched, 0); });
  EXPECT_EQ(found, -1);
  EXPECT_EQ(untouched.name[0], 'Z');
  EXPECT_EQ(g.dta.seg, 0x1111);

  // A pattern longer than any DOS path is not searched for at all.
  g.dos.clear();
  std::string too_long(200, 'A');
  run([&] { found = rt_findfirst(too_long.c_str(), &untouched, 0); });
  EXPECT_EQ(found, -1);
  for (const Regs& r : g.dos) EXPECT_NE(reg_hi(r.ax), 0x4E);
}

TEST_F(Runtime, KeysComeFromTheDosConsoleServices) {
  bool waiting = true;
  uint8_t key = 0;
  g.key_status = 0x00;
  g.key = 0x1B;
  run([&] {
    waiting = rt_kbhit();
    key = rt_getch();
  });
  EXPECT_FALSE(waiting);
  EXPECT_EQ(key, 0x1B);
  g.key_status = 0xFF;
  run([&] { waiting = rt_kbhit(); });
  EXPECT_TRUE(waiting);
  ASSERT_EQ(g.dos.size(), 3u);
  EXPECT_EQ(reg_hi(g.dos[0].ax), 0x0B);
  EXPECT_EQ(reg_hi(g.dos[1].ax), 0x07);
}

TEST_F(Runtime, CommandTailIsSplitIntoWordsAtBlanksAndTabs) {
  struct Case {
    std::string tail;
    int length_byte;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"", -1, {}},
      {" song.mid", -1, {"song.mid"}},
      {" song.mid  bank.ibk\tl ", -1, {"song.mid", "bank.ibk", "l"}},
      {"\t\t?xyz anything", -1, {"?xyz", "anything"}},
      {" a b c", 4, {"a", "b"}},            // the length byte bounds the tail
      {" \"two words\"", -1, {"\"two", "words\""}},  // no quoting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    set_tail(c.tail, c.length_byte);
    std::vector<std::string> got;
    run([&] {
      rt_split_command_tail(program_.psp());
      RuntimeData& rt = rt_data();
      for (int i = 0; i < rt.argc; ++i) got.push_back(rt.argv[i]);
      EXPECT_EQ(rt.argv[rt.argc], nullptr);
    });
    std::vector<std::string> expected = {"KORVUN"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(got, expected);
  }

  // The longest tail DOS passes, 127 bytes of one-letter words.
  std::string tail;
  while (tail.size() < 127) tail += (tail.size() % 2 == 0) ? "x" : " ";
  set_tail(tail);
  int argc = 0;
  std::string last;
  run([&] {
    rt_split_command_tail(program_.psp());
    argc = rt_data().argc;
    last = rt_data().argv[argc - 1];
  });
  EXPECT_EQ(argc, 65);
  EXPECT_EQ(last, "x");
}

TEST_F(Runtime, StartUpIgnoresBreaksWhileTheProgramRunsAndGivesInt23hBackAtExit) {
  FarAddr original{};
  run([&] { original = vector_get(0x23); });
  set_tail("");  // the player with no words: title and usage screen, status 0

  bool hooked = false, break_ignored = false;
  g.on_write = [&] {
    if (hooked) return;
    FarAddr now = vector_get(0x23);
    hooked = !(now.seg == original.seg && now.off == original.off);
    Regs r{};
    r.flags = FLAG_CARRY;
    call_interrupt_handler(now, r);
    break_ignored = (r.flags & FLAG_CARRY) == 0;
  };
  std::optional<int> status;
  status = program_.call([&] {
    Regs entry{};
    entry.ds = entry.es = program_.psp();
    rt_start(entry);
  });
  EXPECT_TRUE(hooked);
  EXPECT_TRUE(break_ignored);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  FarAddr after{};
  run([&] { after = vector_get(0x23); });
  EXPECT_EQ(after.seg, original.seg);
  EXPECT_EQ(after.off, original.off);
  // The player's screen went out through the console.
  EXPECT_NE(g.written.find("ERROR:  Not enough parameters!\r\n"), std::string::npos);
}

}  // namespace
