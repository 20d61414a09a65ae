#include "tests/support/dos_program.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace test_support {

namespace fs = std::filesystem;

DosProgram::DosProgram(const pc::PcConfig& config) {
  std::random_device rd;
  char name[64];
  std::snprintf(name, sizeof name, "korvun-test-%08x%08x", rd(), rd());
  folder_ = fs::temp_directory_path() / name;
  fs::create_directories(folder_);
  pc_ = std::make_unique<pc::Pc>(config);
  pc_->dos().mount('C', folder_.string(), pc::Dos::Access::writable);
}

DosProgram::~DosProgram() {
  program_.reset();
  pc_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void DosProgram::write_file(const std::string& relative, const std::string& bytes) {
  fs::path p = folder_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

void DosProgram::make_folder(const std::string& relative) { fs::create_directories(folder_ / relative); }

host::Program& DosProgram::load(const std::string& tail) {
  program_.reset();
  program_ = std::make_unique<host::Program>(*pc_, tail);
  return *program_;
}

int DosProgram::run(const std::string& tail) { return load(tail).run(); }

std::string DosProgram::row_text(int row) const {
  std::string s;
  for (int c = 0; c < pc::Video::kColumns; ++c) s += char(pc_->video().char_at(row, c));
  return s;
}

ExpectedScreen::ExpectedScreen(uint8_t blank_attribute) {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      chars_[r][c] = ' ';
      attributes_[r][c] = blank_attribute;
    }
}

int ExpectedScreen::put(int row, int column, const std::string& text, uint8_t attribute) {
  for (char ch : text) {
    if (column >= kColumns) break;
    chars_[row][column] = uint8_t(ch);
    attributes_[row][column] = attribute;
    ++column;
  }
  return column;
}

void fill_screen(pc::Pc& pc, uint8_t attribute) {
  for (int cell = 0; cell < pc::Video::kColumns * pc::Video::kRows; ++cell) {
    pc.memory().write8(0xB8000 + 2 * cell, ' ');
    pc.memory().write8(0xB8000 + 2 * cell + 1, attribute);
  }
}

std::string screen_differences(pc::Pc& pc, const ExpectedScreen& expected) {
  std::string report;
  int shown = 0, total = 0;
  for (int r = 0; r < ExpectedScreen::kRows; ++r)
    for (int c = 0; c < ExpectedScreen::kColumns; ++c) {
      uint8_t ch = pc.video().char_at(r, c), at = pc.video().attribute_at(r, c);
      if (ch == expected.char_at(r, c) && at == expected.attribute_at(r, c)) continue;
      ++total;
      if (shown++ < 8) {
        char line[96];
        std::snprintf(line, sizeof line, "row %d column %d: %02X/%02X, expected %02X/%02X\n", r + 1, c + 1, ch, at,
                      expected.char_at(r, c), expected.attribute_at(r, c));
        report += line;
      }
    }
  if (total > shown) report += std::to_string(total - shown) + " more cells differ\n";
  return report;
}

}  // namespace test_support
