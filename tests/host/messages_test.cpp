// korvun's lines quote the user's words and file names; nothing in them may
// reach the terminal as a control sequence.
#include "host/cli/messages.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Messages, WhatATerminalWouldActOnIsShownEscaped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"SONG.MID", "SONG.MID"},
      {"a\x1b[31mb", "a\\x1b[31mb"},                  // an escape sequence
      {std::string("nul\0x", 5), "nul\\x00x"},         // every C0 control...
      {"tab\tcr\rlf\nbel\a", "tab\\x09cr\\x0dlf\\x0abel\\x07"},
      {"del\x7f", "del\\x7f"},                          // ...and DEL
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},              // CSI as a UTF-8 C1 control
      {"\x9b" "31m", "\\x9b31m"},                       // CSI as a lone byte
      {"caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5"},  // text passes
      {"cut \xe2\x99", "cut \\xe2\\x99"},               // a character cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                       // an overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},              // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},     // beyond U+10FFFF
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace host
