// The BLASTER variable as the default of the card's options: its settings,
// an option beating it, and malformed values refused in one line.
#include "host/cli/blaster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/korvun_run.h"

namespace {

using host::SoundCards;

struct BlasterCase {
  const char* value;
  std::vector<std::string> options;  // given on the command line before the song
  SoundCards sound;
  uint16_t port;
  int irq;
  size_t notes;
};

TEST(Blaster, SetsWhatTheCommandLineDoesNotGive) {
  const BlasterCase cases[] = {
      {"A240 I5 T4", {}, SoundCards::kPro, 0x240, 5, 0},
      {"T1", {}, SoundCards::kSb, 0x220, 7, 0},
      {"a230 i10 t3", {}, SoundCards::kSb, 0x230, 10, 0},
      {"A220 I7 D1 H5 T6", {}, SoundCards::kPro, 0x220, 7, 1},
      {"A220 I5 D3 T2", {}, SoundCards::kPro, 0x220, 5, 1},
      {"A240 I5 T1", {"--sb-port", "260", "--sound", "pro"}, SoundCards::kPro, 0x260, 5, 0},
      {"A240 I5 T1", {"--sb-irq", "3"}, SoundCards::kSb, 0x240, 3, 0},
      {"", {}, SoundCards::kPro, 0x220, 7, 0},
  };
  for (const BlasterCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("SONG.MID");
    host::ParsedOptions parsed = host::parse_options(args);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const host::BlasterResult r = host::apply_blaster(c.value, parsed.options);
    EXPECT_EQ(r.error, "") << c.value;
    EXPECT_EQ(parsed.options.sound, c.sound) << c.value;
    EXPECT_EQ(parsed.options.sb_port, c.port) << c.value;
    EXPECT_EQ(parsed.options.sb_irq, c.irq) << c.value;
    EXPECT_EQ(r.notes.size(), c.notes) << c.value;
  }
}

TEST(Blaster, AMalformedValueIsOneClearLine) {
  for (const char* value : {"A2A0", "A999", "I4", "Ifive", "T9", "T", "D5", "X220", "A220 I7 Q", "A220,I7"}) {
    host::Options options;
    const host::BlasterResult r = host::apply_blaster(value, options);
    EXPECT_NE(r.error.find(std::string("BLASTER='") + value + "'"), std::string::npos) << value << ": " << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
    EXPECT_EQ(options.sb_port, 0x220) << "nothing is taken from a value that is refused";
  }
}

// Through korvun: the hardware report follows the variable, and a malformed
// one ends the run with status 2 before anything plays.
TEST(Blaster, TheReportFollowsTheVariableAndAMalformedOneIsRefused) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("korvun-blaster-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::filesystem::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", dir / "DEMO.MID");
  const std::string screen = (dir / "screen.txt").string();
  ::setenv("BLASTER", "A240 I5 T4", 1);
  const auto r = test_support::render_with_korvun({"--screen", screen, "--duration", "0.1", "DEMO.MID"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(screen);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[7], "Sound Blaster DSP installed at IRQ: 5.");
  EXPECT_EQ(lines[8], "Port address: 240");
  EXPECT_EQ(lines[9], "Sound Blaster Pro detected.");
  ::setenv("BLASTER", "A240 I4", 1);
  std::string err;
  {
    std::FILE* p = ::popen((std::string(KORVUN_BINARY) + " -o " + (dir / "x.wav").string() + " " +
                            (dir / "DEMO.MID").string() + " 2>&1 >/dev/null </dev/null; echo status=$?")
                               .c_str(),
                           "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) err += buf;
    if (p) ::pclose(p);
  }
  ::unsetenv("BLASTER");
  EXPECT_NE(err.find("korvun: BLASTER='A240 I4': I4 is none of the card's lines"), std::string::npos) << err;
  EXPECT_NE(err.find("status=2"), std::string::npos) << err;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
