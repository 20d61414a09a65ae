// A fresh PC with a temporary host folder mounted as C:, and int 21h calls
// made as a program makes them: registers in, the CPU's int 21h, registers
// out, names and buffers placed in emulated memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace dos_test {

namespace fs = std::filesystem;

// Names and small buffers go to DOS's scratch paragraphs below the arena.
constexpr uint16_t kScratch = 0x0500;
constexpr uint16_t kNameOffset = 0x0000;
constexpr uint16_t kBufferOffset = 0x0200;

struct Call {
  pc::Regs r;
  bool failed() const { return r.carry(); }
  uint16_t error() const { return r.carry() ? r.ax : 0; }
};

class DosFixture : public ::testing::Test {
 protected:
  DosFixture() {
    std::random_device rd;
    char name[64];
    std::snprintf(name, sizeof name, "korvun-dos-%08x%08x", rd(), rd());
    root_ = fs::temp_directory_path() / name;
    fs::create_directories(root_ / "mount");
    mount_ = root_ / "mount";
    pc_ = std::make_unique<pc::Pc>();
    EXPECT_TRUE(pc_->dos().mount('C', mount_.string(), pc::Dos::Access::writable));
  }
  ~DosFixture() override {
    pc_.reset();
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  pc::Pc& pc() { return *pc_; }
  pc::Memory& mem() { return pc_->memory(); }

  void write_host(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  void write(const std::string& relative, const std::string& bytes = "") { write_host(mount_ / relative, bytes); }
  std::string read_host(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string read(const std::string& relative) { return read_host(mount_ / relative); }

  // int 21h with the registers as given.
  Call dos(pc::Regs r) {
    pc_->cpu().interrupt(0x21, r);
    return Call{r};
  }
  Call dos(uint8_t ah, uint8_t al = 0) {
    pc::Regs r;
    r.ax = uint16_t((ah << 8) | al);
    return dos(r);
  }
  pc::FarAddr put_name(const std::string& name, uint16_t off = kNameOffset) {
    mem().write(pc::FarAddr{off, kScratch}.linear(), name.c_str(), uint32_t(name.size() + 1));
    return pc::FarAddr{off, kScratch};
  }
  // A function that takes a name at DS:DX.
  Call named(uint8_t ah, const std::string& name, uint8_t al = 0, uint16_t cx = 0) {
    const pc::FarAddr a = put_name(name);
    pc::Regs r;
    r.ax = uint16_t((ah << 8) | al);
    r.cx = cx;
    r.ds = a.seg;
    r.dx = a.off;
    return dos(r);
  }

  Call open(const std::string& name, uint8_t mode = 0) { return named(0x3D, name, mode); }
  Call create(const std::string& name, uint16_t attributes = 0) { return named(0x3C, name, 0, attributes); }
  Call close(uint16_t handle) {
    pc::Regs r;
    r.ax = 0x3E00;
    r.bx = handle;
    return dos(r);
  }
  Call transfer(uint8_t ah, uint16_t handle, uint16_t count, pc::FarAddr buffer = {kBufferOffset, kScratch}) {
    pc::Regs r;
    r.ax = uint16_t(ah << 8);
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.seg;
    r.dx = buffer.off;
    return dos(r);
  }
  Call read_handle(uint16_t handle, uint16_t count) { return transfer(0x3F, handle, count); }
  Call write_handle(uint16_t handle, const std::string& bytes) {
    mem().write(pc::FarAddr{kBufferOffset, kScratch}.linear(), bytes.data(), uint32_t(bytes.size()));
    return transfer(0x40, handle, uint16_t(bytes.size()));
  }
  std::string buffer(size_t n, uint16_t off = kBufferOffset) {
    std::string s(n, '\0');
    mem().read(pc::FarAddr{off, kScratch}.linear(), s.data(), uint32_t(n));
    return s;
  }
  Call seek(uint16_t handle, uint8_t whence, int32_t distance) {
    pc::Regs r;
    r.ax = uint16_t(0x4200 | whence);
    r.bx = handle;
    r.cx = uint16_t(uint32_t(distance) >> 16);
    r.dx = uint16_t(distance);
    return dos(r);
  }
  static uint32_t position(const Call& c) { return (uint32_t(c.r.dx) << 16) | c.r.ax; }

  // The whole content of a DOS file, read through DOS.
  std::string dos_file(const std::string& name) {
    Call o = open(name);
    if (o.failed()) return "<error " + std::to_string(o.error()) + ">";
    std::string s;
    for (;;) {
      Call rd = read_handle(o.r.ax, 256);
      if (rd.failed() || rd.r.ax == 0) break;
      s += buffer(rd.r.ax);
    }
    close(o.r.ax);
    return s;
  }

  fs::path root_;   // holds the mount and things outside it
  fs::path mount_;  // mounted as C:
  std::unique_ptr<pc::Pc> pc_;
};

}  // namespace dos_test
