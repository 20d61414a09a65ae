#include "dos/dosbox_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "dos/layout.h"
#include "driver/core/driver_data.h"
#include "host/cli/screen_dump.h"

extern char** environ;

namespace dosbox {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file DOS made on drive C:, whatever case the host folder keeps its name in.
fs::path on_drive(const fs::path& drive, const std::string& dos_name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(drive, ec)) {
    std::string a = e.path().filename().string(), b = dos_name;
    if (a.size() != b.size()) continue;
    bool same = true;
    for (size_t i = 0; i < a.size() && same; ++i) same = std::toupper(uint8_t(a[i])) == std::toupper(uint8_t(b[i]));
    if (same) return e.path();
  }
  return drive / dos_name;
}

std::string find_dosbox() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir) / "dosbox";
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

const fs::path kDosDir = KORVUN_DOS_DIR;
const char* const kTools[] = {"KORVUN.EXE", "SCRDUMP.COM", "KEYS.COM", "MEMDUMP.COM",
                              "WAIT.COM",   "ESCAT.COM",   "TONE.COM"};

std::string hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// The offsets of KORVUN.EXE's global symbols in their segments (the data
// segment's, the code segment's or none), and their sizes.
std::map<std::string, std::pair<unsigned, unsigned>> exe_symbols() {
  std::map<std::string, std::pair<unsigned, unsigned>> out;
  std::ifstream in(kDosDir / "KORVUN.EXE.symbols");
  std::string segment, offset, name;
  unsigned size;
  while (in >> segment >> offset >> size >> name) out[name] = {unsigned(std::stoul(offset, nullptr, 16)), size};
  return out;
}

}  // namespace

std::string Screen::text() const {
  host::Screen s;
  std::memcpy(s.chars, chars, sizeof chars);
  std::memcpy(s.attributes, attributes, sizeof attributes);
  s.cursor_row = cursor_row;
  s.cursor_column = cursor_column;
  return host::screen_text(s);
}

std::string Session::unavailable() {
  if (find_dosbox().empty()) return "dosbox is not installed (apt-get install dosbox; scripts/setup installs it)";
  for (const char* tool : kTools)
    if (!fs::exists(kDosDir / tool)) return std::string(tool) + " was not built";
  return "";
}

Session::Session(const Card& card, int cycles) : card_(card), cycles_(cycles) {
  std::random_device rd;
  root_ = fs::temp_directory_path() / ("korvun-dosbox-" + hex(rd()) + hex(rd()));
  drive_c_ = root_ / "c";
  fs::create_directories(drive_c_);
  fs::create_directories(root_ / "home");
  for (const char* tool : kTools) fs::copy_file(kDosDir / tool, drive_c_ / tool);
  batch_.push_back("@echo off");
}

Session::~Session() {
  std::error_code ec;
  if (!testing::Test::HasFailure()) fs::remove_all(root_, ec);
  else std::printf("DOSBox run kept for a look: %s\n", root_.c_str());
}

void Session::put(const std::string& dos_name, const std::string& bytes) {
  std::ofstream out(drive_c_ / dos_name, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

void Session::put_example(const std::string& name) {
  fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / name, drive_c_ / name,
                fs::copy_options::overwrite_existing);
}

int Session::korvun(const std::string& tail, const std::string& keys, bool memory) {
  const std::string n = std::to_string(runs_);
  if (!keys.empty()) batch_.push_back("KEYS " + keys);
  batch_.push_back("KORVUN " + tail);
  batch_.push_back("if errorlevel 1 echo not 0>R" + n + ".ERR");
  batch_.push_back("SCRDUMP R" + n + ".SCR");
  if (memory) batch_.push_back("MEMDUMP R" + n + ".MEM");
  return runs_++;
}

int Session::korvun_until_esc(const std::string& tail, int bios_ticks) {
  batch_.push_back("ESCAT " + std::to_string(bios_ticks));
  return korvun(tail);
}

void Session::tone() { batch_.push_back("TONE"); }

bool Session::start(int limit_s) {
  {
    std::ofstream bat(drive_c_ / "RUN.BAT", std::ios::binary);
    for (const std::string& line : batch_) bat << line << "\r\n";
    // The sound still in DOSBox's mixer is lost if it quits at once.
    bat << "WAIT\r\nexit\r\n";
  }
  {
    std::ofstream conf(root_ / "dosbox.conf");
    conf << "[sdl]\noutput=surface\n"
         << "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=" << (root_ / "captures").string() << "\n"
         << "[render]\nframeskip=10\n"
         // A 386, so that an instruction the 386 lacks stops the program.
         << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << cycles_ << "\n"
         << "[mixer]\nnosound=false\nrate=" << kRate << "\nblocksize=" << kBlock << "\nprebuffer=100\n"
         << "[sblaster]\nsbtype=" << card_.sbtype << "\nsbbase=" << hex(card_.port) << "\nirq=" << card_.irq
         << "\ndma=1\nhdma=5\nsbmixer=true\noplmode=" << card_.oplmode << "\noplrate=" << kRate << "\n"
         << "[gus]\ngus=false\n[speaker]\npcspeaker=true\npcrate=" << kRate << "\ntandy=off\n"
         << "[joystick]\njoysticktype=none\n[serial]\nserial1=disabled\nserial2=disabled\n"
         << "[dos]\nxms=true\nems=false\numb=false\nkeyboardlayout=none\n[ipx]\nipx=false\n";
  }
  std::vector<std::string> args = {find_dosbox(), "-conf", (root_ / "dosbox.conf").string(),
                                    "-c", "mount c \"" + drive_c_.string() + "\"", "-c", "c:", "-c", "RUN.BAT"};
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("SDL_", 0) == 0 || v.rfind("DISPLAY=", 0) == 0) continue;
    env_s.push_back(v);
  }
  env_s.push_back("HOME=" + (root_ / "home").string());
  env_s.push_back("SDL_VIDEODRIVER=dummy");
  env_s.push_back("SDL_AUDIODRIVER=disk");
  env_s.push_back("SDL_DISKAUDIOFILE=" + (root_ / "sound.raw").string());
  env_s.push_back("SDL_DISKAUDIODELAY=" + std::to_string(1000 * kBlock / kRate));
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string log = (root_ / "dosbox.log").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, root_.c_str());
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return false;
  }
  int ws = 0;
  bool ended = true;
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(limit_s)) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      ended = false;
      break;
    }
    usleep(20000);
  }
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!ended) {
    ADD_FAILURE() << "DOSBox did not end within " << limit_s << " s; its log:\n" << this->log();
    return false;
  }
  for (int i = 0; i < runs_; ++i)
    if (!fs::exists(on_drive(drive_c_, "R" + std::to_string(i) + ".SCR"))) {
      ADD_FAILURE() << "run " << i << " left no screen; DOSBox's log:\n" << this->log();
      return false;
    }
  return true;
}

Screen Session::screen(int run) const {
  Screen s;
  const std::string d = slurp(on_drive(drive_c_, "R" + std::to_string(run) + ".SCR"));
  if (d.size() != 4002) {
    ADD_FAILURE() << "the screen dump of run " << run << " has " << d.size() << " bytes, not 4002";
    return s;
  }
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      s.chars[r][c] = uint8_t(d[size_t(2 * (r * 80 + c))]);
      s.attributes[r][c] = uint8_t(d[size_t(2 * (r * 80 + c) + 1)]);
    }
  s.cursor_column = uint8_t(d[4000]);
  s.cursor_row = uint8_t(d[4001]);
  return s;
}

bool Session::status_zero(int run) const {
  // DOSBox's shell opens the redirection of an IF line whether the condition
  // holds or not: only an ECHO that ran leaves text in it.
  return slurp(on_drive(drive_c_, "R" + std::to_string(run) + ".ERR")).empty();
}

std::vector<StackUse> Session::stacks(int run) const {
  const std::string memory = slurp(on_drive(drive_c_, "R" + std::to_string(run) + ".MEM"));
  const std::string exe = slurp(kDosDir / "KORVUN.EXE");
  std::vector<StackUse> out;
  auto symbols = exe_symbols();
  // From the PSP: the PSP, the code segment, the data segment.
  const unsigned header = 16 * (uint8_t(exe[8]) | (uint8_t(exe[9]) << 8));
  const unsigned data = 0x100 + 16 * symbols["__data_paragraph"].first;
  if (memory.size() < data + 0x10000 || exe.size() < header + 0x2000) {
    ADD_FAILURE() << "no memory dump of run " << run;
    return out;
  }
  // MEMDUMP.COM must have been loaded where KORVUN.EXE was: past its own few
  // bytes, the memory still holds KORVUN's code.
  if (memory.compare(0x1000, 0x1000, exe, header + 0x1000 - 0x100, 0x1000) != 0) {
    ADD_FAILURE() << "the memory dump of run " << run << " is not of KORVUN's memory";
    return out;
  }
  auto depth = [&](const std::string& name, unsigned low, unsigned high) {
    unsigned at = low;
    while (at < high && memory[data + at] == 0) ++at;
    out.push_back(StackUse{name, int(high - at), int(high - low)});
  };
  const unsigned main_low = symbols["dos_main_stack"].first, main_high = symbols["dos_main_stack_top"].first;
  const unsigned int_low = symbols["dos_interrupt_stacks"].first;
  const unsigned int_high = symbols["dos_interrupt_stacks_top"].first;
  depth("main line", main_low, main_high);
  // The interrupt stacks are taken from the top down.
  const unsigned each = (int_high - int_low) / DOS_INTERRUPT_STACKS;
  for (unsigned i = 0; i < DOS_INTERRUPT_STACKS; ++i)
    depth("interrupt stack " + std::to_string(i + 1), int_high - (i + 1) * each, int_high - i * each);
  // The tick work's stack is the driver's own, in its record. The record has
  // nothing whose size differs between the 16-bit build and this one (no
  // pointer, no long), so its layout here is its layout there; the sizes
  // agreeing says so.
  const auto driver = symbols["dos_driver_record"];
  if (driver.second != sizeof(DriverData)) {
    ADD_FAILURE() << "the driver's record takes " << driver.second << " bytes in KORVUN.EXE and "
                  << sizeof(DriverData) << " here: its layout differs";
    return out;
  }
  const unsigned timer_stack = driver.first + offsetof(DriverData, core) + offsetof(CoreState, timer_stack);
  depth("tick work", timer_stack, timer_stack + TIMER_STACK_BYTES);
  return out;
}

std::vector<int16_t> Session::sound() const {
  const std::string raw = slurp(root_ / "sound.raw");
  std::vector<int16_t> frames(raw.size() / 2);
  std::memcpy(frames.data(), raw.data(), frames.size() * 2);
  return frames;
}

std::string Session::log() const { return slurp(root_ / "dosbox.log"); }

}  // namespace dosbox
