#include <gtest/gtest.h>

#include <optional>

#include "host/cli/options.h"

namespace host {
namespace {

using Args = std::vector<std::string>;

TEST(Options, DefaultsWithOnlyPlayerWords) {
  const ParsedOptions p = parse_options({"song.mid", "bank.ibk", "l"});
  ASSERT_TRUE(p.ok()) << p.error;
  const Options& o = p.options;
  EXPECT_EQ(o.action, Options::Action::kRun);
  EXPECT_EQ(o.words, (Args{"song.mid", "bank.ibk", "l"}));
  EXPECT_EQ(o.sound, SoundCards::kPro);
  EXPECT_EQ(o.sb_port, 0x220);
  EXPECT_EQ(o.sb_irq, 7);
  EXPECT_EQ(o.rate, 48000);
  EXPECT_EQ(o.opl, "nuked");
  EXPECT_FALSE(o.output || o.screen || o.dir || o.duration || o.input);
  EXPECT_FALSE(o.writable);
  EXPECT_FALSE(o.quiet);
  EXPECT_TRUE(o.filter);
  EXPECT_TRUE(o.keys.empty());
}

TEST(Options, EveryOptionIsStored) {
  const ParsedOptions p = parse_options({"-o", "out.wav", "--duration", "12.5", "--keys", "1:+ 2:esc", "--screen",
                                         "s.txt", "--sound", "adlib", "--sb-port", "240", "--sb-irq", "10", "--dir",
                                         "/music", "--writable", "-q", "--rate", "22050", "--opl", "woody", "--input",
                                         "voice.flac", "--filter", "off", "x.mid"});
  ASSERT_TRUE(p.ok()) << p.error;
  const Options& o = p.options;
  EXPECT_EQ(o.output, "out.wav");
  EXPECT_EQ(o.duration, pc::ticks_from_ms(12500));
  ASSERT_EQ(o.keys.size(), 2u);
  EXPECT_EQ(o.keys[1].key, ordinary_key(0x1B));
  EXPECT_EQ(o.screen, "s.txt");
  EXPECT_EQ(o.sound, SoundCards::kAdlib);
  EXPECT_EQ(o.sb_port, 0x240);
  EXPECT_EQ(o.sb_irq, 10);
  EXPECT_EQ(o.dir, "/music");
  EXPECT_TRUE(o.writable);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.rate, 22050);
  EXPECT_EQ(o.opl, "woody");
  EXPECT_EQ(o.input, "voice.flac");
  EXPECT_FALSE(o.filter);
  EXPECT_EQ(o.words, Args{"x.mid"});
}

TEST(Options, GoodForms) {
  struct Case {
    Args args;
    Args words;
  };
  const Case cases[] = {
      {{"--output=a.wav", "x"}, {"x"}},
      {{"-oa.wav", "x"}, {"x"}},
      {{"--", "--output", "x"}, {"--output", "x"}},   // "--" ends the options
      {{"x", "--output", "y"}, {"x", "--output", "y"}},  // so does the first word
      {{"-", "x"}, {"-", "x"}},                       // a lone "-" is a word
      {{"?"}, {"?"}},
      {{}, {}},
      {{"--sb-port", "0x260", "--sb-irq", "2"}, {}},
      {{"--sb-port", "210h"}, {}},
      {{"--sound=none"}, {}},
      {{"--sound", "sb"}, {}},
      {{"--duration", "0"}, {}},
      {{"--duration", ".5"}, {}},
      {{"--rate", "8000"}, {}},
      {{"--rate", "192000"}, {}},
      {{"--filter=on"}, {}},
  };
  for (const Case& c : cases) {
    const ParsedOptions p = parse_options(c.args);
    EXPECT_TRUE(p.ok()) << testing::PrintToString(c.args) << ": " << p.error;
    EXPECT_EQ(p.options.words, c.words) << testing::PrintToString(c.args);
  }
}

TEST(Options, BadOptionsGiveOneLine) {
  const Args cases[] = {
      {"--bogus"},
      {"-x", "song.mid"},
      {"--output"},              // no value
      {"--screen", ""},
      {"--input", ""},
      {"--input"},
      {"--duration", "-1"},
      {"--duration", "1e3"},
      {"--duration", "abc"},
      {"--duration", "."},
      {"--duration", "10000001"},
      {"--keys", "2.0"},         // no key
      {"--keys", "x:esc"},       // no time
      {"--keys", "1:nosuchkey"},
      {"--sound", "gus"},
      {"--sound", "PRO"},
      {"--sb-port", "225"},
      {"--sb-port", "zz"},
      {"--sb-irq", "4"},
      {"--sb-irq", "07x"},
      {"--rate", "7999"},
      {"--rate", "192001"},
      {"--rate", "44.1k"},
      {"--opl", "nosuch"},
      {"--filter", "no"},
      {"--filter"},
      {"--help=yes"},
      {"--version=1"},
      {"--writable=yes"},
      {"--quiet=yes"},
  };
  for (const Args& a : cases) {
    const ParsedOptions p = parse_options(a);
    EXPECT_FALSE(p.ok()) << testing::PrintToString(a);
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
}

// The sound file's type and level: what each form stores, or the word its
// one line of refusal holds.
TEST(Options, TypeGainAndNorm) {
  struct Case {
    Args args;
    std::optional<std::string> type;
    std::optional<double> gain, norm;
    const char* refused = nullptr;
  };
  const Case cases[] = {
      {{"-o", "-", "-t", "flac"}, "flac", {}, {}},
      {{"-o", "x", "--type=OPUS"}, "OPUS", {}, {}},
      {{"-o", "-", "-tAIFF"}, "AIFF", {}, {}},
      {{"--gain", "6"}, {}, 6.0, {}},
      {{"--gain=-3.5", "-o", "x.wav"}, {}, -3.5, {}},
      {{"--gain", "+60"}, {}, 60.0, {}},
      {{"-o", "x.wav", "--norm"}, {}, {}, -1.0},
      {{"-o", "x.wav", "--norm=-3"}, {}, {}, -3.0},
      {{"-o", "x.wav", "--norm=0"}, {}, {}, 0.0},
      {{"-o", "x.wav", "--norm", "3"}, {}, {}, -1.0},  // the word after --norm is the player's
      {{"-o", "x", "-t", "mp3"}, {}, {}, {}, "'mp3' is none of the types"},
      {{"-t", "wav"}, {}, {}, {}, "needs -o"},
      {{"--norm"}, {}, {}, {}, "needs -o"},
      {{"-o", "x.wav", "--norm=1"}, {}, {}, {}, "-60 to 0 dBFS"},
      {{"-o", "x.wav", "--norm=loud"}, {}, {}, {}, "-60 to 0 dBFS"},
      {{"--gain", "61"}, {}, {}, {}, "-60 to 60"},
      {{"--gain", "6dB"}, {}, {}, {}, "decibels"},
      {{"--gain", "nan"}, {}, {}, {}, "decibels"},
      {{"--gain", " 6"}, {}, {}, {}, "decibels"},
      {{"--gain"}, {}, {}, {}, "needs a value"},
      {{"-o", "x.wav", "--gain", "3", "--norm"}, {}, {}, {}, "--gain or --norm"},
      {{"-o", "x.wav", "--norm", "--requests", "r.req"}, {}, {}, {}, "--requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedOptions p = parse_options(c.args);
    if (c.refused) {
      EXPECT_NE(p.error.find(c.refused), std::string::npos) << p.error;
      EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.type, c.type);
    EXPECT_EQ(p.options.gain_db, c.gain);
    EXPECT_EQ(p.options.norm_db, c.norm);
  }
}

TEST(Options, HelpAndVersion) {
  EXPECT_EQ(parse_options({"-h"}).options.action, Options::Action::kHelp);
  EXPECT_EQ(parse_options({"--rate", "22050", "--help", "x"}).options.action, Options::Action::kHelp);
  EXPECT_EQ(parse_options({"--version"}).options.action, Options::Action::kVersion);
  // After the first word they are the player's.
  const ParsedOptions p = parse_options({"x", "--help"});
  EXPECT_EQ(p.options.action, Options::Action::kRun);
  EXPECT_NE(help_text().find("--screen FILE"), std::string::npos);
}

TEST(Options, RepeatedKeysAddUpInTimeOrder) {
  const ParsedOptions p = parse_options({"--keys", "3:a", "--keys", "1:b 5:c"});
  ASSERT_TRUE(p.ok()) << p.error;
  ASSERT_EQ(p.options.keys.size(), 3u);
  EXPECT_EQ(p.options.keys[0].key, ordinary_key('b'));
  EXPECT_EQ(p.options.keys[1].key, ordinary_key('a'));
  EXPECT_EQ(p.options.keys[2].key, ordinary_key('c'));
}

}  // namespace
}  // namespace host
