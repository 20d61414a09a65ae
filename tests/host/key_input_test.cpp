#include <gtest/gtest.h>

#include "host/cli/key_input.h"

namespace host {
namespace {

using Keys = std::vector<KeyPress>;
constexpr KeyPress kEsc = ordinary_key(0x1B);

// All bytes arrive at once (as one read of the terminal), then time passes.
Keys keys_of(const std::string& bytes, uint64_t then_ms = 1000) {
  KeyInput in;
  Keys out;
  in.feed(bytes, 0, out);
  in.idle(then_ms, out);
  return out;
}

TEST(KeyInput, OrdinaryBytes) {
  struct Case {
    std::string bytes;
    Keys keys;
  };
  const Case cases[] = {
      {"a", {ordinary_key('a')}},
      {"+-", {ordinary_key('+'), ordinary_key('-')}},
      {" ", {ordinary_key(0x20)}},
      {"\r", {ordinary_key(0x0D)}},
      {"\n", {ordinary_key(0x0D)}},
      {"\x7f", {ordinary_key(0x08)}},
      {"\x08", {ordinary_key(0x08)}},
      {"\t", {ordinary_key(0x09)}},
      {"\x01", {ordinary_key(0x01)}},
      {"\x03", {kEsc}},  // Ctrl-C presses Esc
      {"\xc3\xa9", {ordinary_key(0x82)}},  // é
      {"\xe2\x95\x94", {ordinary_key(0xC9)}},  // ╔
      {"\xe2\x82\xac", {}},  // € is not in code page 437
      {"\xff", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(KeyInput, SequencesAreExtendedKeysNeverEsc) {
  struct Case {
    std::string bytes;
    uint8_t scan;
  };
  const Case cases[] = {
      {"\x1b[A", 72},   {"\x1b[B", 80},   {"\x1b[C", 77},   {"\x1b[D", 75},   {"\x1bOA", 72},   {"\x1bOB", 80},
      {"\x1bOC", 77},   {"\x1bOD", 75},   {"\x1b[1;5A", 72}, {"\x1b[H", 71},  {"\x1b[F", 79},   {"\x1bOH", 71},
      {"\x1b[1~", 71},  {"\x1b[2~", 82},  {"\x1b[3~", 83},  {"\x1b[4~", 79},  {"\x1b[5~", 73},  {"\x1b[6~", 81},
      {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[11~", 59}, {"\x1b[15~", 63},
      {"\x1b[17~", 64}, {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68}, {"\x1b[23~", 133},
      {"\x1b[24~", 134}, {"\x1b[[A", 59}, {"\x1b[[E", 63},  {"\x1b[Z", 15},   {"\x1b[15;2~", 63}, {"\x1bO2P", 59},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), Keys{extended_key(c.scan)}) << testing::PrintToString(c.bytes);
  // Sequences the table does not know are swallowed whole, never Esc plus letters.
  for (const std::string unknown : {"\x1b[99~", "\x1b[200~", "\x1b[?1;2c", "\x1b[E", "\x1bOx"})
    EXPECT_EQ(keys_of(unknown), Keys{}) << testing::PrintToString(unknown);
}

TEST(KeyInput, SequenceSplitAcrossReads) {
  KeyInput in;
  Keys out;
  in.feed(0x1B, 100, out);
  in.idle(110, out);
  in.feed('[', 115, out);  // within the Esc wait
  in.idle(200, out);
  in.feed('A', 210, out);
  EXPECT_EQ(out, Keys{extended_key(72)});
}

TEST(KeyInput, LoneEscWaitsThenPresses) {
  KeyInput in;
  Keys out;
  in.feed(0x1B, 100, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(in.pending());
  in.idle(100 + KeyInput::kEscapeWaitMs - 1, out);
  EXPECT_TRUE(out.empty());
  in.idle(100 + KeyInput::kEscapeWaitMs, out);
  EXPECT_EQ(out, Keys{kEsc});
  EXPECT_FALSE(in.pending());
}

TEST(KeyInput, EscThenLateBytesAreSeparateKeys) {
  KeyInput in;
  Keys out;
  in.feed(0x1B, 0, out);
  in.feed('[', 1000, out);  // long after: Esc, then '['
  EXPECT_EQ(out, (Keys{kEsc, ordinary_key('[')}));
}

TEST(KeyInput, EscFollowedByOtherBytes) {
  EXPECT_EQ(keys_of("\x1b\x1b"), (Keys{kEsc, kEsc}));
  EXPECT_EQ(keys_of("\x1b\r"), (Keys{kEsc, ordinary_key(0x0D)}));
  EXPECT_EQ(keys_of("\x1b+"), (Keys{kEsc, ordinary_key('+')}));
  EXPECT_EQ(keys_of("\x1b\x1b[A"), (Keys{kEsc, extended_key(72)}));
  // Alt with a letter or digit.
  EXPECT_EQ(keys_of("\x1bx"), Keys{extended_key(45)});
  EXPECT_EQ(keys_of("\x1bQ"), Keys{extended_key(16)});
  EXPECT_EQ(keys_of("\x1b" "1"), Keys{extended_key(120)});
  EXPECT_EQ(keys_of("\x1b" "0"), Keys{extended_key(129)});
}

// Alt with a letter, small or capital, is the letter key's scan code, read
// off the rows of the keyboard itself: Q to P from 16, A to L from 30, Z to M
// from 44.
TEST(KeyInput, AltWithEveryLetterIsItsKeysScanCode) {
  int checked = 0;
  for (const auto& [row, first_scan] : {std::pair<std::string, int>{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}})
    for (size_t i = 0; i < row.size(); ++i) {
      const uint8_t scan = uint8_t(first_scan + int(i));
      const char lower = row[i], upper = char(row[i] - 'a' + 'A');
      EXPECT_EQ(keys_of(std::string("\x1b") + lower), Keys{extended_key(scan)}) << "Alt-" << lower;
      // Esc O begins a terminal's SS3 sequence, so Alt with a capital O cannot be told from one.
      EXPECT_EQ(keys_of(std::string("\x1b") + upper), upper == 'O' ? Keys{} : Keys{extended_key(scan)})
          << "Alt-" << upper;
      ++checked;
    }
  EXPECT_EQ(checked, 26);
}

TEST(KeyInput, KeysAroundSequences) {
  EXPECT_EQ(keys_of("a\x1b[Bb\x1bOPc"),
            (Keys{ordinary_key('a'), extended_key(80), ordinary_key('b'), extended_key(59), ordinary_key('c')}));
  // A sequence cut by a control byte is dropped; the byte counts.
  EXPECT_EQ(keys_of("\x1b[1\r"), Keys{ordinary_key(0x0D)});
  // A stale half sequence is dropped, and what follows is typed text.
  KeyInput in;
  Keys out;
  in.feed("\x1b[", 0, out);
  in.idle(KeyInput::kSequenceWaitMs, out);
  in.feed('A', KeyInput::kSequenceWaitMs + 1, out);
  EXPECT_EQ(out, Keys{ordinary_key('A')});
}

}  // namespace
}  // namespace host
