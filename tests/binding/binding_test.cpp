// The driver binding against a recording handler on int 63h: the register
// image of every binding function, the packing rules, the null-image rules,
// the result rules and the latches.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "host/machine/program.h"
#include "pc/pc.h"
#include "player/player_data.h"
#include "tests/support/far_memory.h"

namespace {

struct Recorded {
  std::vector<Regs> requests;
  // Answers a request: by default AX = 4000h + function, DX = 8000h + function.
  std::function<void(Regs&)> answer;
};
Recorded g_rec;

void recording_handler(Regs& r) {
  g_rec.requests.push_back(r);
  uint8_t func = reg_hi(r.ax);
  if (g_rec.answer) {
    g_rec.answer(r);
  } else {
    r.ax = uint16_t(0x4000 + func);
    r.dx = uint16_t(0x8000 + func);
  }
}

constexpr FarAddr kImage{0x1234, 0x5678};
constexpr FarAddr kName{0x0042, 0x2345};

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = Recorded{};
    program_.call([] { vector_set(DRIVER_INT, routine_address(&recording_handler)); });
  }
  void TearDown() override { g_rec = Recorded{}; }

  // Runs `body` as the program's main line and returns the requests it issued.
  std::vector<Regs> issue(const std::function<void()>& body) {
    g_rec.requests.clear();
    program_.call(body);
    return g_rec.requests;
  }

  pc::Pc pc_;
  host::Program program_{pc_, ""};
};

struct Expect {
  uint8_t ah, al;
  uint16_t bx, dx, di;
};

struct TableCase {
  const char* name;
  std::function<void()> call;
  std::vector<Expect> requests;
};

std::string describe(const Regs& r) {
  char s[80];
  std::snprintf(s, sizeof s, "AX=%04X BX=%04X DX=%04X DI=%04X CX=%04X SI=%04X", r.ax, r.bx, r.dx, r.di, r.cx, r.si);
  return s;
}

TEST_F(Binding, EveryFunctionPutsItsNumberInAhAndItsArgumentsInPlace) {
  const std::vector<TableCase> cases = {
      {"sb_detect", [] { sb_detect(); }, {{1, 0, 0, 0, 0}}},
      {"sb_set_config", [] { sb_set_config(0x240, 0x0105); }, {{2, 0x05, 0x240, 0, 0}}},
      {"sb_shutdown", [] { sb_shutdown(); }, {{4, 0, 0, 0, 0}}},
      {"voc_play_file", [] { voc_play_file(kName); }, {{5, 0, 0, 0x2345, 0x0042}}},
      {"voc_play_mem", [] { voc_play_mem(kImage); }, {{6, 0, 0, 0x5678, 0x1234}}},
      {"digi_stop", [] { digi_stop(); }, {{7, 0, 0, 0, 0}}},
      {"digi_is_playing", [] { digi_is_playing(); }, {{8, 0, 0, 0, 0}}},
      {"clock_set", [] { clock_set(1500); }, {{9, 0, 1500, 0, 0}}},
      {"clock_reset", [] { clock_reset(); }, {{10, 0, 0, 0, 0}}},
      {"clock_expired", [] { clock_expired(); }, {{11, 0, 0, 0, 0}}},
      {"seq_play_midi", [] { seq_play_midi(kImage); }, {{12, 0, 0, 0x5678, 0x1234}}},
      {"seq_stop", [] { seq_stop(); }, {{13, 0, 0, 0, 0}}},
      {"seq_is_playing", [] { seq_is_playing(); }, {{14, 0, 0, 0, 0}}},
      {"fm_note_on", [] { fm_note_on(3, 0x13C, 0x27F); }, {{16, 3, 0x3C7F, 0, 0}}},
      {"fm_note_off", [] { fm_note_off(4, 0x145); }, {{17, 4, 0x4500, 0, 0}}},
      {"fm_program", [] { fm_program(5, 0x1A7); }, {{18, 5, 0x00A7, 0, 0}}},
      {"drv_set_mode", [] { drv_set_mode(3); }, {{19, 3, 0, 0, 0}}},
      {"lib_open", [] { lib_open(kName); }, {{20, 0, 0, 0x2345, 0x0042}}},
      {"spk_stop", [] { spk_stop(); }, {{21, 0, 0, 0, 0}}},
      {"seq_use_speaker", [] { seq_use_speaker(9); }, {{22, 9, 0, 0, 0}}},
      {"file_open_sized", [] { file_open_sized(kName); }, {{23, 0, 0, 0x2345, 0x0042}}},
      {"file_read", [] { file_read(kImage, 300); }, {{24, 0, 300, 0x5678, 0x1234}}},
      {"file_read_line", [] { file_read_line(kImage, 80); }, {{26, 80, 0, 0x5678, 0x1234}}},
      {"spk_play_mem", [] { spk_play_mem(kImage); }, {{27, 0, 0, 0x5678, 0x1234}}},
      {"spk_is_playing", [] { spk_is_playing(); }, {{28, 0, 0, 0, 0}}},
      {"seq_set_loop", [] { seq_set_loop(1); }, {{29, 0, 1, 0, 0}}},
      {"seq_play_cmf", [] { seq_play_cmf(kImage); }, {{30, 0, 0, 0x5678, 0x1234}}},
      {"seq_resume", [] { seq_resume(); }, {{31, 0, 0, 0, 0}}},
      {"mix_set_master", [] { mix_set_master(15, 15); }, {{32, 0, 0x00FF, 0, 0}}},
      {"mix_set_voice", [] { mix_set_voice(1, 2); }, {{33, 0, 0x0012, 0, 0}}},
      {"mix_set_fm", [] { mix_set_fm(15, 0); }, {{34, 0, 0x00F0, 0, 0}}},
      {"fm_detect", [] { fm_detect(); }, {{35, 0, 0, 0, 0}}},
      {"drv_close", [] { drv_close(); }, {{4, 0, 0, 0, 0}, {37, 0, 0, 0, 0}}},
      {"drv_reserved_39", [] { drv_reserved_39(); }, {{39, 0, 0, 0, 0}}},
      {"drv_reserved_40", [] { drv_reserved_40(0xBEEF); }, {{40, 0, 0xBEEF, 0, 0}}},
      {"joy_poll", [] { joy_poll(); }, {{41, 0, 0, 0, 0}}},
      {"joy_x", [] { joy_x(); }, {{42, 0, 0, 0, 0}}},
      {"joy_y", [] { joy_y(); }, {{43, 0, 0, 0, 0}}},
      {"joy_buttons", [] { joy_buttons(1); }, {{44, 1, 0, 0, 0}}},
      {"seq_beat", [] { seq_beat(); }, {{45, 0, 0, 0, 0}}},
      {"poly_set_volume", [] { poly_set_volume(6, 63); }, {{49, 63, 6, 0, 0}}},
      {"poly_start", [] { poly_start(); }, {{50, 0, 0, 0, 0}}},
      {"poly_play_wav", [] { poly_play_wav(kImage, 5, 22050); },
       {{51, 5, 0, 0x5678, 0x1234}, {53, 0, 0x0500, 22050, 0}}},
      {"poly_close", [] { poly_close(); }, {{52, 0, 0, 0, 0}}},
      {"poly_set_pitch", [] { poly_set_pitch(7, 11025); }, {{53, 1, 0x0700, 11025, 0}}},
      {"poly_status", [] { poly_status(2); }, {{54, 2, 0, 0, 0}}},
      {"sb_port", [] { sb_port(); }, {{55, 0, 0, 0, 0}}},
      {"mpu_reset", [] { mpu_reset(); }, {{56, 0, 0, 0, 0}}},
      {"wav_play_mem", [] { wav_play_mem(kImage); }, {{58, 0, 0, 0x5678, 0x1234}}},
      {"wav_play_file", [] { wav_play_file(kName); }, {{59, 0, 0, 0x2345, 0x0042}}},
      {"rec_start", [] { rec_start(kName, 8000); }, {{60, 0, 8000, 0x2345, 0x0042}}},
      {"rec_stop", [] { rec_stop(); }, {{61, 0, 0, 0, 0}}},
      {"digi_set_hook", [] { digi_set_hook(1); }, {{62, 0, 1, 0, 0}}},
      {"raw_play_file", [] { raw_play_file(kName, 11025, 2); }, {{63, 2, 11025, 0x2345, 0x0042}}},
      {"spk_play_wav", [] { spk_play_wav(kImage); }, {{64, 0, 0, 0x5678, 0x1234}}},
      {"poly_play_voc", [] { poly_play_voc(kImage, 3, 8000); },
       {{65, 3, 0, 0x5678, 0x1234}, {53, 0, 0x0300, 8000, 0}}},
      {"digi_poll", [] { digi_poll(); }, {{66, 0, 0, 0, 0}}},
      {"spk_set_rate", [] { spk_set_rate(18643); }, {{67, 0, 18643, 0, 0}}},
      {"poly_release", [] { poly_release(4); }, {{68, 0, 4, 0, 0}}},
      {"raw_pump", [] { raw_pump(); }, {{69, 0, 0, 0, 0}}},
      {"poly_kill", [] { poly_kill(5); }, {{71, 0, 5, 0, 0}}},
      {"xms_alloc", [] { xms_alloc(512); }, {{72, 0, 512, 0, 0}}},
      {"xms_load", [] { xms_load(kName); }, {{73, 0, 0, 0x2345, 0x0042}}},
      {"mix_set_mic", [] { mix_set_mic(7); }, {{74, 0, 7, 0, 0}}},
      {"mix_select_input", [] { mix_select_input(2); }, {{75, 0, 2, 0, 0}}},
      {"mix_set_line", [] { mix_set_line(9); }, {{76, 0, 9, 0, 0}}},
      {"fm_channel_volume", [] { fm_channel_volume(2, 100); }, {{77, 2, 0x0764, 0, 0}}},
  };

  std::set<int> issued;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Regs> got = issue(c.call);
    ASSERT_EQ(got.size(), c.requests.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Regs& r = got[i];
      const Expect& e = c.requests[i];
      SCOPED_TRACE(describe(r));
      EXPECT_EQ(reg_hi(r.ax), e.ah);
      EXPECT_EQ(reg_lo(r.ax), e.al);
      EXPECT_EQ(r.bx, e.bx);
      EXPECT_EQ(r.dx, e.dx);
      EXPECT_EQ(r.di, e.di);
      EXPECT_EQ(r.cx, 0);
      EXPECT_EQ(r.si, 0);
      issued.insert(e.ah);
    }
    // The latches hold the last request's outcome.
    const DriverResult latch = player_data().binding.result;
    const Regs& last = got.back();
    uint8_t func = reg_hi(last.ax);
    EXPECT_EQ(latch.ax, 0x4000 + func);
    EXPECT_EQ(latch.dx, 0x8000 + func);
    EXPECT_EQ(latch.bx, last.bx);
    EXPECT_EQ(latch.di, last.di);
  }

  // Together with the functions reached through the loaders (15 via
  // load_instrument_file, 57 via load_bank_file), every function of the table
  // that has a binding function is covered; those without one are not issued.
  std::set<int> expected;
  for (int f = 1; f <= 78; ++f) expected.insert(f);
  for (int f : {3, 15, 25, 36, 38, 46, 47, 48, 57, 70, 78}) expected.erase(f);
  EXPECT_EQ(issued, expected);
}

TEST_F(Binding, VolumePairsPutLeftInTheHighNibbleAndRightInTheLowNibble) {
  struct Pair {
    uint16_t left, right, bx;
  };
  for (Pair p : {Pair{15, 15, 0x00FF}, Pair{3, 10, 0x003A}, Pair{0, 0, 0x0000}, Pair{0, 15, 0x000F},
                 Pair{15, 0, 0x00F0}}) {
    SCOPED_TRACE(testing::Message() << p.left << "," << p.right);
    for (auto fn : {&mix_set_master, &mix_set_voice, &mix_set_fm}) {
      auto got = issue([&] { fn(p.left, p.right); });
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].bx, p.bx);
      EXPECT_EQ(reg_lo(got[0].ax), 0);
    }
  }
}

TEST_F(Binding, ImageFunctionsWithANullImageIssueNoRequest) {
  int16_t r6 = 1, r27 = 1, r58 = 1, r64 = 1, r12 = 1, r30 = 1;
  auto got = issue([&] {
    r6 = voc_play_mem(FAR_NULL);
    r27 = spk_play_mem(FAR_NULL);
    r58 = wav_play_mem(FAR_NULL);
    r64 = spk_play_wav(FAR_NULL);
    r12 = seq_play_midi(FAR_NULL);
    r30 = seq_play_cmf(FAR_NULL);
  });
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(r6, -1);
  EXPECT_EQ(r27, -1);
  EXPECT_EQ(r58, -1);
  EXPECT_EQ(r64, -1);
  EXPECT_EQ(r12, 0);
  EXPECT_EQ(r30, 0);

  // A segment or an offset alone is not null.
  got = issue([] {
    wav_play_mem(FarAddr{0, 0x1000});
    seq_play_midi(FarAddr{0x10, 0});
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dx, 0x1000);
  EXPECT_EQ(got[1].di, 0x10);
}

TEST_F(Binding, ResultsComeBackAsEachFunctionDefinesThem) {
  uint16_t ax = 0, dx = 0;
  g_rec.answer = [&](Regs& r) {
    r.ax = ax;
    r.dx = dx;
  };
  auto with = [&](uint16_t a, uint16_t d, const std::function<void()>& body) {
    ax = a;
    dx = d;
    issue(body);
  };

  int32_t size = 0;
  with(0x5678, 0x0012, [&] { size = file_open_sized(kName); });
  EXPECT_EQ(size, 0x00125678);
  with(0xFFFF, 0xFFFF, [&] { size = file_open_sized(kName); });
  EXPECT_EQ(size, -1);

  uint16_t read = 1;
  with(0xFFFF, 0, [&] { read = file_read(kImage, 10); });
  EXPECT_EQ(read, 0);
  with(100, 0, [&] { read = file_read(kImage, 200); });
  EXPECT_EQ(read, 100);

  uint32_t sample = 0;
  with(0xFFFF, 0xABCD, [&] { sample = xms_load(kName); });
  EXPECT_EQ(sample, 0x0000FFFFu);
  with(3, 0xABCD, [&] { sample = xms_load(kName); });
  EXPECT_EQ(sample, 3u);

  int16_t v = 0;
  with(0xFFFF, 0, [&] { v = mix_set_master(15, 15); });
  EXPECT_EQ(v, -1);
  with(7, 0, [&] { v = sb_detect(); });
  EXPECT_EQ(v, 7);
  with(0xFFFF, 0, [&] { v = sb_detect(); });
  EXPECT_EQ(v, -1);
  with(12, 0, [&] { v = lib_open(kName); });
  EXPECT_EQ(v, 12);
  uint16_t port = 0;
  with(0x220, 0, [&] { port = sb_port(); });
  EXPECT_EQ(port, 0x220);

  // The sample-mixer starts report 0 whatever the driver answered.
  with(0xFFFF, 0xFFFF, [&] {
    v = poly_play_wav(kImage, 1, 100);
    EXPECT_EQ(v, 0);
    v = poly_play_voc(kImage, 1, 100);
  });
  EXPECT_EQ(v, 0);
}

TEST_F(Binding, ReadLineGivesTheBufferOrNullByItsFirstByte) {
  FarAddr buffer = FAR_NULL;
  program_.call([&] { buffer = far_addr(player_data().file_name); });
  uint8_t first = 0;
  g_rec.answer = [&](Regs& r) { test_support::poke(FarAddr{r.di, r.dx}, std::string(1, char(first))); };

  FarAddr got{1, 1};
  first = 'A';
  issue([&] { got = file_read_line(buffer, 80); });
  EXPECT_EQ(got.seg, buffer.seg);
  EXPECT_EQ(got.off, buffer.off);
  first = 0;
  issue([&] { got = file_read_line(buffer, 80); });
  EXPECT_TRUE(far_is_null(got));
}

TEST_F(Binding, LoadInstrumentFileReadsIntoItsOwnBufferThenSetsTheSlot) {
  uint16_t size_ax = 0, size_dx = 0;
  g_rec.answer = [&](Regs& r) {
    if (reg_hi(r.ax) == 23) {
      r.ax = size_ax;
      r.dx = size_dx;
    } else {
      r.ax = 0x1111;
      r.dx = 0x2222;
    }
  };
  struct Size {
    const char* what;
    uint16_t ax, dx;
  };
  // A missing file, an empty one, and a size that is negative as 32 bits.
  for (Size s : {Size{"missing", 0xFFFF, 0xFFFF}, Size{"empty", 0, 0}, Size{"negative", 0, 0x8000}}) {
    SCOPED_TRACE(s.what);
    size_ax = s.ax;
    size_dx = s.dx;
    int16_t v = 0;
    auto got = issue([&] { v = load_instrument_file(kName, 5); });
    EXPECT_EQ(v, -1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(reg_hi(got[0].ax), 23);
  }

  FarAddr buffer = FAR_NULL;
  program_.call([&] { buffer = far_addr(player_data().binding.instrument_buffer); });
  struct Slot {
    int16_t slot;
    uint16_t bx;
  };
  for (Slot s : {Slot{5, 0x0005}, Slot{127, 0x007F}, Slot{200, 0xFFC8}, Slot{-1, 0xFFFF}}) {
    SCOPED_TRACE(s.slot);
    size_ax = 52;
    size_dx = 0;
    int16_t v = -1;
    auto got = issue([&] { v = load_instrument_file(kName, s.slot); });
    EXPECT_EQ(v, 0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].ax, 23 << 8);
    EXPECT_EQ(got[0].bx, 0);
    EXPECT_EQ(got[0].dx, kName.seg);
    EXPECT_EQ(got[0].di, kName.off);
    EXPECT_EQ(got[1].ax, 24 << 8);
    EXPECT_EQ(got[1].bx, 128);
    EXPECT_EQ(got[1].dx, buffer.seg);
    EXPECT_EQ(got[1].di, buffer.off);
    EXPECT_EQ(got[2].ax, 15 << 8);
    EXPECT_EQ(got[2].bx, s.bx);
    EXPECT_EQ(got[2].dx, buffer.seg);
    EXPECT_EQ(got[2].di, buffer.off);
  }
}

TEST_F(Binding, LatchesTakeTheOutcomeOfEachRequest) {
  // A driver that answers in AX and DX and gives BX and DI back as they came.
  g_rec.answer = [](Regs& r) {
    r.ax = uint16_t(r.bx ^ 0x5A5A);
    r.dx = uint16_t(r.di + 1);
  };
  uint16_t ax = 0;
  issue([&] { ax = driver_request(0x2A, 0x11, 0x1234, 0xBEEF, 0x0777); });
  const DriverResult latch = player_data().binding.result;
  EXPECT_EQ(ax, 0x1234 ^ 0x5A5A);
  EXPECT_EQ(latch.ax, 0x1234 ^ 0x5A5A);
  EXPECT_EQ(latch.bx, 0x1234);
  EXPECT_EQ(latch.dx, 0x0778);
  EXPECT_EQ(latch.di, 0x0777);
  ASSERT_EQ(g_rec.requests.size(), 1u);
  EXPECT_EQ(g_rec.requests[0].ax, 0x2A11);
  EXPECT_EQ(g_rec.requests[0].dx, 0xBEEF);
}

}  // namespace
