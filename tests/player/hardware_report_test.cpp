// The hardware report as a user sees it on the screen, for every kind of card
// korvun can put in the machine and for the card's other ports and lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/korvun_run.h"

namespace {

namespace fs = std::filesystem;

struct ReportCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> lines;  // between the title box and the playing line
};

class HardwareReport : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-report-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", dir_ / "DEMO.MID");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(HardwareReport, ListsWhatTheDriverFound) {
  const ReportCase& c = GetParam();
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--screen", (dir_ / "screen.txt").string(), "--duration", "0.2", "DEMO.MID"});
  const auto r = test_support::render_with_korvun(args, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir_ / "screen.txt");
  std::vector<std::string> screen;
  for (std::string line; std::getline(in, line);) screen.push_back(line);
  // The title box is the first seven rows; the report follows it.
  ASSERT_GT(screen.size(), 7 + c.lines.size());
  const std::vector<std::string> report(screen.begin() + 7, screen.begin() + 7 + long(c.lines.size()));
  EXPECT_EQ(report, c.lines);
  EXPECT_EQ(screen[7 + c.lines.size()], "Playing \"DEMO.MID\" ... Done.");
}

INSTANTIATE_TEST_SUITE_P(
    Cards, HardwareReport,
    ::testing::Values(
        ReportCase{"pro",
                   {"--sound", "pro"},
                   {"Sound Blaster DSP installed at IRQ: 7.", "Port address: 220", "Sound Blaster Pro detected."}},
        ReportCase{"sb", {"--sound", "sb"}, {"Sound Blaster DSP installed at IRQ: 7.", "Port address: 220"}},
        ReportCase{"adlib", {"--sound", "adlib"}, {"Adlib FM sound chip detected."}},
        ReportCase{"none", {"--sound", "none"}, {"Using internal speaker."}},
        ReportCase{"port_240_irq_5",
                   {"--sb-port", "240", "--sb-irq", "5"},
                   {"Sound Blaster DSP installed at IRQ: 5.", "Port address: 240", "Sound Blaster Pro detected."}},
        ReportCase{"irq_10",
                   {"--sb-irq", "10"},
                   {"Sound Blaster DSP installed at IRQ: 10.", "Port address: 220", "Sound Blaster Pro detected."}},
        ReportCase{"sb_irq_2",
                   {"--sound", "sb", "--sb-irq", "2"},
                   {"Sound Blaster DSP installed at IRQ: 2.", "Port address: 220"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
