#include "support/fm_driver.h"

#include <cstdio>

#include "driver/binding/driver_api.h"
#include "tests/support/far_memory.h"

namespace test_support {

std::string describe(const OplWrites& writes) {
  std::string s;
  for (const OplWrite& w : writes) {
    char item[16];
    std::snprintf(item, sizeof item, "%02X=%02X ", w.index, w.value);
    s += item;
  }
  return s;
}

std::string make_sbi(const InstrumentBytes& instrument, const std::string& magic) {
  std::string s = magic;
  s += std::string("TEST INSTRUMENT").append(32 - 15, '\0');
  for (uint8_t b : instrument) s += char(b);
  s += std::string(5, '\0');
  return s;
}

std::string make_ibk(const std::vector<InstrumentBytes>& instruments, const std::string& magic) {
  std::string s = magic;
  for (const InstrumentBytes& in : instruments) {
    for (uint8_t b : in) s += char(b);
    s += std::string(5, '\x5A');  // reserved bytes, skipped by the loader
  }
  for (int i = 0; i < 128; ++i) {
    char name[10];
    std::snprintf(name, sizeof name, "INSTR%03d", i);
    s += std::string(name, 9);
  }
  return s;
}

OplWrites instrument_load(uint8_t voice, const InstrumentBytes& in) {
  const uint8_t m = kModulator[voice], c = kCarrier[voice];
  return {{uint8_t(0x20 + m), in[0]}, {uint8_t(0x20 + c), in[1]}, {uint8_t(0x40 + m), in[2]},
          {uint8_t(0x40 + c), in[3]}, {uint8_t(0x60 + m), in[4]}, {uint8_t(0x60 + c), in[5]},
          {uint8_t(0x80 + m), in[6]}, {uint8_t(0x80 + c), in[7]}, {uint8_t(0xE0 + m), in[8]},
          {uint8_t(0xE0 + c), in[9]}, {uint8_t(0xC0 + voice), in[10]}};
}

void FmDriverTest::SetUp() {
  pc_.opl().set_write_log([this](uint8_t index, uint8_t value) { writes_.push_back({index, value}); });
  program_.call([] { drv_install(); });
}

void FmDriverTest::TearDown() {
  program_.call([] { drv_remove(); });
  pc_.opl().set_write_log(nullptr);
}

OplWrites FmDriverTest::run(const std::function<void()>& body) {
  writes_.clear();
  program_.call(body);
  return writes_;
}

OplWrites FmDriverTest::request(uint8_t func, uint8_t byte, uint16_t word, FarAddr address) {
  return run([&] { driver_request(func, byte, word, address.seg, address.off); });
}

OplWrites FmDriverTest::note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
  return run([&] { fm_note_on(channel, note, velocity); });
}
OplWrites FmDriverTest::note_off(uint8_t channel, uint8_t note) {
  return run([&] { fm_note_off(channel, note); });
}
OplWrites FmDriverTest::program(uint8_t channel, uint8_t program) {
  return run([&] { fm_program(channel, program); });
}
OplWrites FmDriverTest::controller(uint8_t channel, uint8_t number, uint8_t value) {
  return request(77, channel, uint16_t((number << 8) | value));
}
OplWrites FmDriverTest::volume(uint8_t channel, uint8_t value) {
  return run([&] { fm_channel_volume(channel, value); });
}
void FmDriverTest::set_mode(uint8_t mode) {
  run([&] { drv_set_mode(mode); });
}

FarAddr FmDriverTest::place(const std::string& bytes, uint16_t offset) {
  FarAddr where{0, 0};
  run([&] {
    uint16_t seg = 0;
    uint16_t err = dos_alloc(uint16_t((bytes.size() + offset + 15) / 16), &seg);
    EXPECT_EQ(err, 0) << "DOS memory for an image";
    where = FarAddr{offset, seg};
    poke(where, bytes);
  });
  return where;
}

}  // namespace test_support
