// korvun::Machine: the emulated PC, the client program loaded into it (its
// static data and far heap are where names, images and buffers live), the
// driver's direct entries and requests run as that program's main line, and
// the sound tap. See include/korvun/korvun.h.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "driver/binding/driver_api.h"
#include "host/api/joystick_script.h"
#include "host/api/machine_access.h"
#include "host/api/machine_impl.h"
#include "korvun/korvun.h"
#include "pc/audio/gm_synth.h"
#include "pc/opl2_core.h"

namespace korvun {
namespace {

bool g_machine_alive = false;

constexpr int kSbIrqs[] = {2, 3, 5, 7, 10};
constexpr uint32_t kImageMost = 65535;  // the most of a file one image holds

pc::PcConfig pc_config(const MachineConfig& c) {
  pc::PcConfig p;
  p.opl2 = c.opl2;
  switch (c.sound_blaster) {
    case SoundBlaster::none: p.sound_blaster = pc::SoundBlaster::none; break;
    case SoundBlaster::sb: p.sound_blaster = pc::SoundBlaster::sb; break;
    case SoundBlaster::pro: p.sound_blaster = pc::SoundBlaster::pro; break;
  }
  const bool port_ok = (c.sb_port >= 0x210 && c.sb_port <= 0x260 && c.sb_port % 0x10 == 0) || c.sb_port == 0x280;
  if (!port_ok) {
    char port[8];
    std::snprintf(port, sizeof port, "%Xh", unsigned(c.sb_port));
    throw Error(std::string("a Sound Blaster cannot sit at port ") + port);
  }
  if (std::find(std::begin(kSbIrqs), std::end(kSbIrqs), c.sb_irq) == std::end(kSbIrqs))
    throw Error("a Sound Blaster cannot use IRQ " + std::to_string(c.sb_irq));
  p.sb_port = c.sb_port;
  p.sb_irq = c.sb_irq;
  p.analog_filters = c.analog_filters;
  if (!c.opl2_core.empty()) {
    const auto& cores = pc::opl2_core_names();
    if (std::find(cores.begin(), cores.end(), c.opl2_core) == cores.end())
      throw Error("no OPL2 core is called '" + c.opl2_core + "'");
    p.opl2_core = c.opl2_core;
  }
  p.mpu401 = c.mpu401;
  if (c.mpu401 && c.midi_synth) {
    std::error_code ec;
    if (!c.soundfont.empty()) {
      if (!std::filesystem::is_regular_file(c.soundfont, ec)) throw Error("no SoundFont file '" + c.soundfont + "'");
      p.gm_soundfont = c.soundfont;
    } else if (std::filesystem::is_regular_file(pc::kDefaultGmSoundFont, ec)) {
      p.gm_soundfont = pc::kDefaultGmSoundFont;
    }
  }
  p.sound = true;
  return p;
}

FarAddr to_far(Far a) { return FarAddr{a.off, a.seg}; }
Far from_far(FarAddr a) { return Far{a.seg, a.off}; }

}  // namespace

std::vector<std::string> opl2_cores() { return pc::opl2_core_names(); }
std::string default_soundfont() { return pc::kDefaultGmSoundFont; }

std::vector<std::string> sound_devices() {
  std::string error;
  std::vector<std::string> names = host::sound_device_names(error);
  if (!error.empty()) throw Error("cannot list the sound devices: " + error);
  return names;
}

Machine::Impl::Impl(const MachineConfig& config) {
  try {
    pc = std::make_unique<pc::Pc>(pc_config(config));
  } catch (const pc::GmSynth::LoadError& e) {
    throw Error(e.what());
  }
  program = std::make_unique<host::Program>(*pc, "");
  tap = std::make_unique<host::api::SoundTap>(*pc);
  if (!config.input_sound.empty()) {
    std::string error;
    input = host::connect_input_sound(*pc, config.input_sound, error);
    if (!error.empty()) throw Error("cannot read the input sound '" + config.input_sound + "': " + error);
  }
  switch (config.joystick) {
    case Joystick::none: break;
    case Joystick::script: {
      const host::JoystickScript script = host::parse_joystick_script(config.joystick_script);
      if (!script.error.empty()) throw Error(script.error);
      host::schedule_joystick(*pc, script);
      break;
    }
    case Joystick::host:
      joystick = std::make_unique<host::HostJoystick>(*pc);
      joystick->start();
      break;
  }
}

Machine::Impl::~Impl() {
  midi_file.reset();
  joystick.reset();
  tap.reset();
  program.reset();
  pc.reset();
}

void Machine::Impl::run(const std::function<void()>& main_line) {
  if (!stopped.empty()) throw Fault(stopped);
  std::optional<int> exited;
  try {
    exited = program->call(main_line);
  } catch (const pc::MachineFault& f) {
    stopped = std::string("the emulated machine stopped: ") + f.what();
    throw Fault(stopped);
  } catch (...) {
    // Whatever left the machine (its host stopping it from the clock, say)
    // left the driver's code where it was.
    stopped = "the emulated machine was stopped from outside";
    throw;
  }
  if (exited) {
    // DOS unwound the client from within the driver: nothing of the driver
    // can run after it.
    stopped = "the client program was ended through DOS (status " + std::to_string(*exited) + ")";
    throw Fault(stopped);
  }
}

void Machine::Impl::end_program() {
  try {
    program->end();
  } catch (const pc::MachineFault& f) {
    stopped = std::string("the emulated machine stopped: ") + f.what();
    throw Fault(stopped);
  }
}

void Machine::Impl::need_driver() const {
  if (!installed) throw Error("no request can be issued before the driver is installed");
}

Machine::Machine(const MachineConfig& config) {
  if (g_machine_alive) throw Error("a korvun::Machine is already alive in this process");
  impl_ = std::make_unique<Impl>(config);
  g_machine_alive = true;
}

Machine::~Machine() {
  // A destructor cannot report: a client that cares makes these calls
  // itself. Each is made whatever the one before it met, so the files are
  // finished after a failed removal of the driver.
  const auto regardless = [](auto&& step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  };
  regardless([this] { remove_driver(); });
  regardless([this] { finish_sound(); });
  regardless([this] { finish_midi(); });
  impl_.reset();
  g_machine_alive = false;
}

// --- Drives ----------------------------------------------------------------

char Machine::mount(const std::string& folder, bool writable, char drive) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) throw Error("no folder '" + folder + "' to mount");
  pc::Dos& dos = impl_->pc->dos();
  if (drive == 0) drive = dos.next_free_drive();
  if (drive == 0) throw Error("no drive letter is left for '" + folder + "'");
  drive = char(std::toupper(static_cast<unsigned char>(drive)));
  if (drive < 'C' || drive > 'Z') throw Error(std::string("drive ") + drive + ": cannot be mounted (C: to Z:)");
  if (impl_->drives.find(drive) != std::string::npos)
    throw Error(std::string("drive ") + drive + ": is already mounted");
  // The first drive mounted becomes the current one.
  if (!dos.mount(drive, folder, writable ? pc::Dos::Access::writable : pc::Dos::Access::read_only))
    throw Error("cannot mount '" + folder + "'");
  impl_->drives += drive;
  return drive;
}

std::string Machine::host_path(const std::string& dos_name) const { return impl_->pc->dos().host_file(dos_name); }

std::string Machine::dos_name(char drive, const std::string& host_name) const {
  return impl_->pc->dos().dos_name(drive, host_name);
}

// --- The driver ---------------------------------------------------------------

void Machine::install_driver() {
  if (impl_->installed) return;
  impl_->run([] { drv_install(); });
  impl_->installed = true;
}

void Machine::remove_driver() {
  if (!impl_->installed) return;
  impl_->installed = false;
  impl_->run([] { drv_remove(); });
}

bool Machine::driver_installed() const { return impl_->installed; }

Registers Machine::request(uint8_t fn, const Registers& in) {
  impl_->need_driver();
  Regs r{};
  r.ax = reg_make(fn, reg_lo(in.ax));
  r.bx = in.bx, r.cx = in.cx, r.dx = in.dx, r.si = in.si, r.di = in.di, r.bp = in.bp, r.ds = in.ds, r.es = in.es;
  impl_->run([&] { soft_int(DRIVER_INT, r); });
  Registers out;
  out.ax = r.ax, out.bx = r.bx, out.cx = r.cx, out.dx = r.dx, out.si = r.si, out.di = r.di, out.bp = r.bp;
  out.ds = r.ds, out.es = r.es;
  return out;
}

Registers Machine::request(uint8_t fn, uint8_t al, uint16_t bx, uint16_t dx, uint16_t di) {
  Registers in;
  in.ax = al, in.bx = bx, in.dx = dx, in.di = di;
  return request(fn, in);
}

Registers Machine::request(uint8_t fn, uint8_t al, uint16_t bx, Far address) {
  return request(fn, al, bx, address.seg, address.off);
}

// --- Memory ----------------------------------------------------------------

Far Machine::allocate(uint32_t bytes) {
  FarAddr block = FAR_NULL;
  impl_->run([&] { block = rt_farmalloc(bytes); });
  return from_far(block);
}

void Machine::release(Far block) {
  if (block.null()) return;
  impl_->run([&] { rt_farfree(to_far(block)); });
}

Far Machine::place(const void* bytes, size_t size) {
  const Far block = allocate(uint32_t(std::max<size_t>(size, 1)));
  if (block.null()) throw Error("the emulated PC has no memory left for " + std::to_string(size) + " bytes");
  write(block, bytes, size);
  return block;
}

Far Machine::place_text(const std::string& text) { return place(text.c_str(), text.size() + 1); }

void Machine::write(Far at, const void* bytes, size_t size) {
  impl_->pc->memory().write(at.linear(), bytes, uint32_t(size));
}

std::vector<uint8_t> Machine::read(Far at, size_t size) const {
  std::vector<uint8_t> out(size);
  impl_->pc->memory().read(at.linear(), out.data(), uint32_t(size));
  return out;
}

std::string Machine::read_text(Far at, size_t limit) const {
  std::string out;
  for (uint32_t i = 0; i < limit; ++i) {
    const char c = char(impl_->pc->memory().read8((at.linear() + i) & 0xFFFFF));
    if (c == '\0') break;
    out += c;
  }
  return out;
}

Far Machine::load_file(const std::string& dos_name, int32_t* size) {
  impl_->need_driver();
  const Far name = place_text(dos_name);
  FarAddr image = FAR_NULL;
  int32_t found = -1;
  impl_->run([&] {
    image = load_file_image_within(to_far(name), kImageMost, found);
    // A longer file gives its first 65,535 bytes, as the loaders give it.
    if (far_is_null(image) && found > 0 && uint32_t(found) > kImageMost) image = load_file_image(to_far(name));
  });
  release(name);
  if (size) *size = found;
  return from_far(image);
}

// --- Time ------------------------------------------------------------------

double Machine::now() const { return pc::seconds_from_ticks(impl_->pc->now()); }

void Machine::advance(double seconds) {
  if (!(seconds > 0)) return;
  const pc::Ticks delta = pc::ticks_from_seconds(seconds);
  impl_->run([&] { impl_->pc->advance(delta); });
}

void Machine::run_until(double seconds) {
  const pc::Ticks when = pc::ticks_from_seconds(seconds);
  impl_->run([&] { impl_->pc->run_until(when); });
}

// --- Sound -----------------------------------------------------------------

namespace {

void check_rate(unsigned rate) {
  if (rate < 8000 || rate > 192000) throw Error("a sound rate of " + std::to_string(rate) + " Hz is not offered");
}

uint64_t most_frames(double most_seconds, unsigned rate) {
  return most_seconds > 0 ? uint64_t(std::ceil(most_seconds * rate)) + rate : UINT64_MAX;
}

std::string cannot_write(const std::string& path, const std::string& why) {
  return "cannot write the sound file '" + path + "': " + why;
}

}  // namespace

bool MachineAccess::sound_file_fits(const host::SoundFileSpec& file, unsigned rate, double most_seconds,
                                    std::string& error) {
  check_rate(rate);
  return host::check_sound_file(file, rate, most_frames(most_seconds, rate), error);
}

void MachineAccess::sound_to_fd(Machine& machine, int fd, const host::SoundFileSpec& file, unsigned rate,
                                double most_seconds) {
  check_rate(rate);
  machine.finish_sound();
  std::string error;
  auto sink = host::open_fd_sink(fd, file, rate, most_frames(most_seconds, rate), error);
  if (!sink) throw Error(cannot_write(file.name, error));
  machine.impl_->tap->to_sink(std::move(sink), rate, false);
}

void Machine::sound_to_buffer(unsigned rate) {
  check_rate(rate);
  finish_sound();
  impl_->tap->to_buffer(rate);
}

size_t Machine::take_sound(std::vector<float>& out) { return impl_->tap->take(out); }

void Machine::sound_to_file(const std::string& path, unsigned rate, double most_seconds) {
  check_rate(rate);
  finish_sound();
  // A file a DOS program holds open could be written by it too.
  pc::Dos& dos = impl_->pc->dos();
  if (dos.has_open(path)) throw Error(cannot_write(path, "a program on the emulated PC has it open"));
  if (std::error_code ec; impl_->midi_file && std::filesystem::equivalent(path, impl_->midi_path, ec))
    throw Error(cannot_write(path, "it is the MIDI file"));
  std::string error;
  auto sink = host::open_file_sink(path, rate, most_frames(most_seconds, rate), error);
  if (!sink) throw Error(cannot_write(path, error));
  dos.keep_out(path);
  impl_->sound_file = path;
  impl_->tap->to_sink(std::move(sink), rate, false);
}

bool Machine::sound_to_device(unsigned rate, std::string* why, const std::string& device) {
  check_rate(rate);
  finish_sound();
  std::string error;
  auto sink = host::open_device_sink(rate, error, device);
  if (!sink) {
    if (why) *why = error;
    return false;
  }
  impl_->tap->to_sink(std::move(sink), rate, true);
  return true;
}

void Machine::finish_sound() {
  std::string error;
  const bool finished = impl_->tap->finish(error);
  if (!impl_->sound_file.empty()) impl_->pc->dos().let_in(impl_->sound_file);
  impl_->sound_file.clear();
  if (!finished) throw Error("cannot write the sound: " + error);
}

void Machine::midi_to_file(const std::string& path) {
  pc::Pc& pc = *impl_->pc;
  if (!pc.has_mpu()) throw Error("no MPU-401 to keep the MIDI of: the machine has none");
  if (impl_->midi_file) throw Error("the MIDI file '" + impl_->midi_path + "' is being kept already");
  if (std::error_code ec; !impl_->sound_file.empty() && std::filesystem::equivalent(path, impl_->sound_file, ec))
    throw Error("cannot write the MIDI file '" + path + "': it is the sound file");
  if (pc.dos().has_open(path))
    throw Error("cannot write the MIDI file '" + path + "': a program on the emulated PC has it open");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Error("cannot write the MIDI file '" + path + "': " + std::strerror(errno));
  impl_->midi_file = std::make_unique<host::MidiFileOutput>(pc, path, f);
  impl_->midi_path = path;
  pc.dos().keep_out(path);
}

void Machine::finish_midi() {
  if (!impl_->midi_file) return;
  const std::string error = impl_->midi_file->finish();
  impl_->midi_file.reset();
  impl_->pc->dos().let_in(impl_->midi_path);
  impl_->midi_path.clear();
  if (!error.empty()) throw Error(error);
}

SoundStats Machine::sound_stats() const {
  SoundStats s;
  s.frames = impl_->tap->frames();
  s.peak = impl_->tap->peak();
  s.clipped = impl_->tap->clipped();
  return s;
}

}  // namespace korvun
