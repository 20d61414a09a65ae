#include "fuzz/machine.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "driver/binding/driver_api.h"
#include "driver/core/driver_data.h"
#include "host/machine/program.h"
#include "pc/pc.h"
#include "player/player_data.h"
#include "runtime/runtime_data.h"

namespace fuzz {
namespace {

// The scratch folder of this process: in memory where the host has it.
const std::string& scratch_folder() {
  static const std::string folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/korvun-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("korvun fuzz: no scratch folder");
      std::abort();
    }
    static const std::string kept = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(kept, ec);
    });
    return pattern;
  }();
  return folder;
}

FarAddr from_pc(pc::FarAddr a) { return FarAddr{a.off, a.seg}; }

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "korvun fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

pc::PcConfig fuzz_config(Machine::Card card) {
  pc::PcConfig c;
  c.opl2 = true;
  c.sound_blaster = card == Machine::Card::sound_blaster ? pc::SoundBlaster::pro : pc::SoundBlaster::none;
  c.sb_port = 0x220;
  c.sb_irq = 7;
  c.sound = false;
  return c;
}

}  // namespace

Machine::Machine(Card card) : card_(card), pc_(std::make_unique<pc::Pc>(fuzz_config(card))) {
  // Files from earlier inputs go: every input sees only its own.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(scratch_folder(), ec)) std::filesystem::remove(e.path(), ec);
  if (!pc_->dos().mount('C', scratch_folder())) finding("cannot mount the scratch folder");
  program_ = std::make_unique<host::Program>(*pc_, "");
}

Machine::~Machine() {
  program_.reset();
  pc_.reset();
}

void Machine::put_file(const char* name, const uint8_t* data, size_t size) {
  const std::string path = scratch_folder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) finding("cannot write an input file");
}

void Machine::main_line(const std::function<void()>& body) {
  drv_install();
  if (card_ == Card::sound_blaster) {
    sb_detect();
    digi_set_hook(1);
  }
  body();
  seq_stop();
  if (digi_is_playing()) digi_stop();
  if (spk_is_playing()) spk_stop();
  sb_shutdown();
  drv_remove();
}

void Machine::run(const std::function<void()>& body) {
  try {
    program_->call([&] { main_line(body); });
  } catch (const pc::MachineFault& f) {
    finding((std::string("the program crashed the emulated machine: ") + f.what()).c_str());
  } catch (const std::exception& e) {
    finding(e.what());
  }
}

namespace {
// Thrown out of the PC's clock when a hostile run has had its time.
struct TimeUp {};
}  // namespace

Machine::End Machine::run_hostile(const std::function<void()>& body, double most_seconds) {
  pc::Clock& clock = pc_->clock();
  const pc::Clock::EventId deadline =
      clock.schedule_in(pc::ticks_from_seconds(most_seconds), [] { throw TimeUp{}; });
  End end = End::finished;
  try {
    if (program_->call([&] { main_line(body); })) end = End::program_ended;
  } catch (const pc::MachineFault&) {
    end = End::machine_stopped;
  } catch (const TimeUp&) {
    return End::time_up;
  } catch (const std::exception& e) {
    finding(e.what());
  }
  clock.cancel(deadline);
  return end;
}

Machine::Span Machine::area(Area which) const {
  switch (which) {
    case Area::runtime: return {from_pc(program_->area(0)), uint32_t(sizeof(RuntimeData))};
    case Area::player: return {from_pc(program_->area(1)), uint32_t(sizeof(PlayerData))};
    case Area::driver: return {from_pc(program_->area(2)), uint32_t(sizeof(DriverData))};
    case Area::block: break;
  }
  // The memory control block is the paragraph before the PSP; the records
  // end the block.
  const Span last = area(Area::driver);
  const uint32_t start = uint32_t(program_->psp() - 1) << 4;
  return {FarAddr{0, uint16_t(program_->psp() - 1)}, far_linear(last.at) + last.size - start};
}

void Machine::poke(FarAddr at, const uint8_t* data, size_t size) {
  pc_->memory().write(far_linear(at), data, uint32_t(size));
}

FarAddr Machine::copy_in(const uint8_t* data, size_t size) {
  if (size > kImageMost) size = kImageMost;
  if (size == 0) return FAR_NULL;
  const FarAddr block = rt_farmalloc(uint32_t(size));
  if (far_is_null(block)) return FAR_NULL;
  pc_->memory().write(far_linear(block), data, uint32_t(size));
  return block;
}

FarAddr Machine::text(const char* s) { return copy_in(reinterpret_cast<const uint8_t*>(s), std::strlen(s) + 1); }

void Machine::play(double seconds, int16_t (*playing)()) {
  const pc::Ticks step = pc::ticks_from_ms(5);
  for (pc::Ticks t = 0; t < pc::ticks_from_seconds(seconds); t += step) {
    pc_->advance(step);
    if (playing && !playing()) return;
  }
}

}  // namespace fuzz
