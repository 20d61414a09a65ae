// The speaker's sample handler that KORVUN.EXE enters from the timer's
// vector (dos/speaker_fast_path.cpp), its very bytes run by an x86 emulator
// (libx86emu) on the emulated PC's memory, against the driver's own
// spk_sample_isr at every interrupt of whole sounds: after each, the driver's
// whole record the same, the same port writes in the same order, and every
// register as the interrupt found it; where the sound is at its end, the
// handler goes on to the C++ one untouched. Skipped when KORVUN.EXE was not
// built or libx86emu is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "driver/core/core.h"
#include "driver/core/driver_data.h"
#include "driver/speaker/speaker.h"
#include "support/digital_fixture.h"
#include "support/driver_harness.h"

#if KORVUN_HAVE_X86EMU
#include <x86emu.h>
#endif

namespace {

namespace fs = std::filesystem;

#if KORVUN_HAVE_X86EMU

const fs::path kDosDir = KORVUN_DOS_DIR;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// KORVUN.EXE's code segment as its file holds it, and the offsets there.
struct Program {
  std::string code;
  std::map<std::string, unsigned> at;
  bool load() {
    const std::string exe = slurp(kDosDir / "KORVUN.EXE");
    std::ifstream in(kDosDir / "KORVUN.EXE.symbols");
    std::string segment, offset, name;
    unsigned size;
    while (in >> segment >> offset >> size >> name) at[name] = unsigned(std::stoul(offset, nullptr, 16));
    if (exe.size() < 32 || !at.count("__code_bytes") || !at.count("dos_speaker_sample")) return false;
    const unsigned header = 16 * (uint8_t(exe[8]) | (uint8_t(exe[9]) << 8));
    code = exe.substr(header, at["__code_bytes"]);
    return code.size() == at["__code_bytes"];
  }
};

using PortWrites = std::vector<std::pair<uint16_t, uint8_t>>;

// One run of the handler's bytes in the emulator, from an interrupt frame
// on a stack of the emulated PC's memory to the iret or the jump onwards.
struct HandlerRun {
  enum Outcome { returned, went_on, stray } outcome = stray;
  PortWrites writes;
  int instructions = 0;
  bool registers_kept = false;
};

struct Emulator {
  pc::Pc* pc = nullptr;
  PortWrites writes;
  bool read_a_port = false;
  uint32_t stop_returned = 0, stop_went_on = 0;  // linear addresses
  int instructions = 0;
  HandlerRun::Outcome outcome = HandlerRun::stray;
};
Emulator g_emu;

unsigned memio(x86emu_t*, u32 addr, u32* val, unsigned type) {
  const unsigned size = type & 0xFF;
  const unsigned bytes = size == X86EMU_MEMIO_16 ? 2 : size == X86EMU_MEMIO_32 ? 4 : 1;
  switch (type & ~0xFFu) {
    case X86EMU_MEMIO_R:
    case X86EMU_MEMIO_X:
      *val = 0;
      for (unsigned i = 0; i < bytes; ++i) *val |= u32(g_emu.pc->memory().read8(addr + i)) << (8 * i);
      return 0;
    case X86EMU_MEMIO_W:
      for (unsigned i = 0; i < bytes; ++i) g_emu.pc->memory().write8(addr + i, uint8_t(*val >> (8 * i)));
      return 0;
    case X86EMU_MEMIO_O:
      for (unsigned i = 0; i < bytes; ++i) g_emu.writes.push_back({uint16_t(addr + i), uint8_t(*val >> (8 * i))});
      return 0;
    default:  // the handler reads no port
      g_emu.read_a_port = true;
      *val = 0xFF;
      return 0;
  }
}

int before_each_instruction(x86emu_t* emu) {
  const uint32_t at = (uint32_t(emu->x86.R_CS) << 4) + (emu->x86.R_EIP & 0xFFFF);
  if (at == g_emu.stop_returned) g_emu.outcome = HandlerRun::returned;
  else if (at == g_emu.stop_went_on) g_emu.outcome = HandlerRun::went_on;
  else return ++g_emu.instructions > 1000;
  return 1;
}

class SpeakerFastPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_.load()) GTEST_SKIP() << "KORVUN.EXE was not built";
    h_.run([this] {
      drv_install();
      // The timer interrupt masked: each interrupt is run here, both ways.
      port_out(0x21, uint8_t(port_in(0x21) | 0x01));
      code_ = h_.dos_block(uint16_t((program_.code.size() + 15) / 16));
      stack_ = h_.dos_block(16);
      far_write(code_, program_.code.data(), uint16_t(program_.code.size()));
      // The slots, as the set-up of KORVUN.EXE fills them.
      const FarAddr record = far_addr(&drv_data());
      ASSERT_EQ(record.off % 16, 0) << "the driver's record begins a paragraph";
      far_write16(at("dos_speaker_record"), uint16_t(record.seg + record.off / 16));
      far_write16(at("dos_speaker_slow"), kWentOn.off);
      far_write16(at("dos_speaker_slow", 2), kWentOn.seg);
      far_write(at("dos_speaker_widths"), drv::spk_width_table, 256);
    });
    g_emu.pc = &h_.pc();
  }

  FarAddr at(const char* symbol, unsigned plus = 0) {
    return FarAddr{uint16_t(program_.at[symbol] + plus), code_.seg};
  }

  // The handler's bytes at one interrupt, with distinct values in every
  // register, the interrupt frame on a stack of their own.
  HandlerRun run_fast_path() {
    x86emu_t* emu = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    x86emu_set_memio_handler(emu, memio);
    x86emu_set_code_handler(emu, before_each_instruction);
    const uint16_t sp = 0xF0, flags = 0x0046;
    // The frame the interrupt pushed: IP, CS, FLAGS (IF clear, as the
    // handler runs).
    const FarAddr frame{uint16_t(sp - 6), stack_.seg};
    far_write16(frame, kReturned.off);
    far_write16(far_advance(frame, 2), kReturned.seg);
    far_write16(far_advance(frame, 4), flags);
    const uint32_t regs[7] = {0x11112222, 0x33334444, 0x55556666, 0x77778888, 0x9999AAAA, 0xBBBBCCCC, 0xDDDDEEEE};
    emu->x86.R_EAX = regs[0], emu->x86.R_EBX = regs[1], emu->x86.R_ECX = regs[2], emu->x86.R_EDX = regs[3];
    emu->x86.R_ESI = regs[4], emu->x86.R_EDI = regs[5], emu->x86.R_EBP = regs[6];
    x86emu_set_seg_register(emu, emu->x86.R_DS_SEL, 0x1234);
    x86emu_set_seg_register(emu, emu->x86.R_ES_SEL, 0x5678);
    x86emu_set_seg_register(emu, emu->x86.R_SS_SEL, stack_.seg);
    emu->x86.R_ESP = frame.off;
    x86emu_set_seg_register(emu, emu->x86.R_CS_SEL, code_.seg);
    emu->x86.R_EIP = program_.at["dos_speaker_sample"];
    emu->x86.R_EFLG = 0x0002;
    g_emu.writes.clear();
    g_emu.read_a_port = false;
    g_emu.instructions = 0;
    g_emu.outcome = HandlerRun::stray;
    g_emu.stop_returned = far_linear(kReturned);
    g_emu.stop_went_on = far_linear(kWentOn);
    x86emu_run(emu, X86EMU_RUN_LOOP);
    HandlerRun r;
    r.outcome = g_read_ok() ? g_emu.outcome : HandlerRun::stray;
    r.writes = g_emu.writes;
    r.instructions = g_emu.instructions;
    // Every register as the interrupt found it; at the iret the frame is
    // gone, at the jump onwards it is still there for the C++ handler's.
    const uint16_t sp_after = r.outcome == HandlerRun::returned ? sp : frame.off;
    r.registers_kept = emu->x86.R_EAX == regs[0] && emu->x86.R_EBX == regs[1] && emu->x86.R_ECX == regs[2] &&
                       emu->x86.R_EDX == regs[3] && emu->x86.R_ESI == regs[4] && emu->x86.R_EDI == regs[5] &&
                       emu->x86.R_EBP == regs[6] && emu->x86.R_DS == 0x1234 && emu->x86.R_ES == 0x5678 &&
                       emu->x86.R_SS == stack_.seg && emu->x86.R_ESP == sp_after &&
                       (r.outcome != HandlerRun::returned || (emu->x86.R_EFLG & 0x0FD5) == (flags & 0x0FD5));
    x86emu_done(emu);
    return r;
  }
  static bool g_read_ok() { return !g_emu.read_a_port; }

  // A sound started with `request` (27: a VOC image, 64: a WAV image) played
  // to its end both ways, interrupt by interrupt, with the user countdown
  // armed to run out on the way. Returns the sample interrupts compared.
  int play_both_ways(const std::string& image, uint8_t request, std::vector<int>& costs) {
    int samples = 0;
    h_.run([&] {
      const FarAddr at = h_.dos_block(uint16_t((image.size() + 15) / 16));
      far_write(at, image.data(), uint16_t(image.size()));
      test_support::DriverHarness::request(request, 0, 0, at.seg, at.off);
      ASSERT_EQ(drv_data().speaker.play.playing, 1);
      drv_data().core.countdown = 640;  // expires at the eleventh interrupt
      DriverData& d = drv_data();
      for (int n = 0; n < 100000 && d.speaker.play.playing; ++n) {
        DriverData before;
        std::memcpy(&before, &d, sizeof d);
        PortWrites cpp;
        h_.pc().io().watch([&](const pc::PortAccess& a) {
          if (a.write) cpp.push_back({a.port, a.value});
        });
        Regs r{};
        drv::spk_sample_isr(r);
        h_.pc().io().watch(nullptr);
        DriverData after;
        std::memcpy(&after, &d, sizeof d);
        std::memcpy(&d, &before, sizeof d);

        const HandlerRun fast = run_fast_path();
        ASSERT_TRUE(fast.registers_kept) << "interrupt " << n;
        if (after.speaker.play.playing) {
          ASSERT_EQ(fast.outcome, HandlerRun::returned) << "interrupt " << n;
          EXPECT_EQ(std::memcmp(&d, &after, sizeof d), 0) << "the driver's record after interrupt " << n;
          EXPECT_EQ(fast.writes, cpp) << "interrupt " << n;
          costs.push_back(fast.instructions);
          ++samples;
        } else {
          // The end: on to the C++ handler, nothing done yet.
          ASSERT_EQ(fast.outcome, HandlerRun::went_on) << "interrupt " << n;
          EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << "the driver's record at the end";
          EXPECT_TRUE(fast.writes.empty());
        }
        std::memcpy(&d, &after, sizeof d);
        if (testing::Test::HasFailure()) return;
      }
    });
    return samples;
  }

  static constexpr FarAddr kReturned = {0x0100, 0xF000};
  static constexpr FarAddr kWentOn = {0x0200, 0xF000};
  Program program_;
  test_support::DriverHarness h_;
  FarAddr code_{}, stack_{};
};

TEST_F(SpeakerFastPath, DoesWhatTheDriversHandlerDoesAtEveryInterruptOfWholeSounds) {
  using test_support::distinct_samples;
  using test_support::WavSpec;
  WavSpec stereo;
  stereo.channels = 2;
  stereo.bits = 16;
  stereo.rate = 44100;
  WavSpec fast8;
  fast8.rate = 22050;
  const struct {
    const char* what;
    std::string image;
    uint8_t request;
  } cases[] = {
      {"a VOC of 8-bit samples at 11,111 Hz (a step below one)",
       test_support::voc_header() + test_support::voc_sound(166, distinct_samples(300)) +
           test_support::voc_terminator(),
       27},
      {"a WAV of 8-bit samples at 22,050 Hz (a step past one)", test_support::wav_file(distinct_samples(400), fast8),
       64},
      {"a WAV of 16-bit stereo frames at 44,100 Hz (two bytes a frame, signed)",
       test_support::wav_file(distinct_samples(2000, 7), stereo), 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> costs;
    const int samples = play_both_ways(c.image, c.request, costs);
    EXPECT_GT(samples, 100);
    if (!costs.empty())
      std::printf("%s: %d sample interrupts alike; the handler's instructions a sample: %d to %d\n", c.what, samples,
                  *std::min_element(costs.begin(), costs.end()), *std::max_element(costs.begin(), costs.end()));
  }
}

#else

TEST(SpeakerFastPath, DoesWhatTheDriversHandlerDoesAtEveryInterruptOfWholeSounds) {
  GTEST_SKIP() << "libx86emu is not installed (apt-get install libx86emu-dev; scripts/setup installs it)";
}

#endif

}  // namespace
