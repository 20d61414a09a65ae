// The int 21h dispatcher, boot, and the system services: drives, DTA,
// vectors, version, break flag, memory blocks, exit and the PSP.
#include "pc/dos/dos.h"

#include <sys/stat.h>

#include "pc/costs.h"
#include "pc/dos/console.h"
#include "pc/dos/drives.h"
#include "pc/dos/file_table.h"
#include "pc/dos/find.h"
#include "pc/dos/kept_out.h"
#include "pc/dos/memory_arena.h"
#include "pc/dos/psp.h"
#include "pc/pc.h"

namespace pc {

using namespace dos;

namespace {

constexpr uint8_t kVersionMajor = 5, kVersionMinor = 0;
constexpr uint8_t kOemMicrosoft = 0xFF;
constexpr uint8_t kLastDrive = Drives::kCount;  // LASTDRIVE=Z
constexpr uint8_t kBootDrive = 3;               // C:, counted from A: = 1
constexpr uint8_t kExitNormal = 0;

void succeed(Regs& r) { r.set_carry(false); }
void fail(Regs& r, Error e) {
  r.ax = e;
  r.set_carry(true);
}

}  // namespace

Dos::Dos(Pc& pc)
    : pc_(pc),
      drives_(std::make_unique<Drives>()),
      files_(std::make_unique<FileTable>(pc.memory())),
      arena_(std::make_unique<MemoryArena>(pc.memory())),
      console_(std::make_unique<Console>(pc)),
      finder_(std::make_unique<Finder>(*drives_)),
      kept_out_(std::make_unique<KeptOut>()) {}

Dos::~Dos() = default;

const std::array<Dos::Service, 256>& Dos::services() {
  static const std::array<Service, 256> table = [] {
    struct Entry {
      uint8_t function;
      Service service;
    };
    const Entry entries[] = {
        {0x00, &Dos::fn_terminate},       {0x01, &Dos::fn_input_echo},      {0x02, &Dos::fn_output},
        {0x06, &Dos::fn_direct_io},       {0x07, &Dos::fn_raw_input},       {0x08, &Dos::fn_input},
        {0x09, &Dos::fn_output_string},   {0x0A, &Dos::fn_buffered_input},  {0x0B, &Dos::fn_input_status},
        {0x0C, &Dos::fn_flush_and_input}, {0x0E, &Dos::fn_select_drive},    {0x19, &Dos::fn_current_drive},
        {0x1A, &Dos::fn_set_dta},         {0x25, &Dos::fn_set_vector},      {0x2F, &Dos::fn_get_dta},
        {0x30, &Dos::fn_version},         {0x33, &Dos::fn_break_flag},      {0x35, &Dos::fn_get_vector},
        {0x3B, &Dos::fn_change_dir},      {0x3C, &Dos::fn_create},          {0x3D, &Dos::fn_open},
        {0x3E, &Dos::fn_close},           {0x3F, &Dos::fn_read},            {0x40, &Dos::fn_write},
        {0x41, &Dos::fn_delete},          {0x42, &Dos::fn_seek},            {0x43, &Dos::fn_attributes},
        {0x44, &Dos::fn_ioctl},           {0x45, &Dos::fn_duplicate},       {0x46, &Dos::fn_force_duplicate},
        {0x47, &Dos::fn_get_current_dir}, {0x48, &Dos::fn_allocate},        {0x49, &Dos::fn_free},
        {0x4A, &Dos::fn_resize},          {0x4C, &Dos::fn_exit},            {0x4D, &Dos::fn_return_code},
        {0x4E, &Dos::fn_find_first},      {0x4F, &Dos::fn_find_next},       {0x50, &Dos::fn_set_psp},
        {0x51, &Dos::fn_get_psp},         {0x52, &Dos::fn_list_of_lists},   {0x62, &Dos::fn_get_psp},
    };
    std::array<Service, 256> t{};
    for (const Entry& e : entries) t[e.function] = e.service;
    return t;
  }();
  return table;
}

void Dos::boot() {
  Memory& m = pc_.memory();
  Cpu& cpu = pc_.cpu();
  arena_->init();
  int21_ = cpu.add_routine("DOS int 21h", [this](Regs& r) { int21(r); });
  const FarAddr terminate_routine = cpu.add_routine("DOS int 20h terminate", [this](Regs& r) { int20(r); });
  const FarAddr terminate_address = cpu.add_routine("DOS int 22h terminate address", [this](Regs& r) { int20(r); });
  const FarAddr break_handler = cpu.add_routine("DOS int 23h Ctrl-C", [this](Regs& r) { int23(r); });
  const FarAddr error_handler = cpu.add_routine("DOS int 24h critical error", [this](Regs& r) { int24(r); });
  m.set_vector(0x20, terminate_routine);
  m.set_vector(0x21, int21_);
  m.set_vector(0x22, terminate_address);
  m.set_vector(0x23, break_handler);
  m.set_vector(0x24, error_handler);

  // DOS's own process: its PSP, parent of itself, with the standard handles.
  const uint32_t base = uint32_t(kSystemPsp) << 4;
  for (uint32_t i = 0; i < psp::kSize; ++i) m.write8(base + i, 0);
  psp::write_fixed_fields(m, kSystemPsp, kFirstMcb, kSystemPsp, int21_);
  files_->init_jft(kSystemPsp);
  files_->open_standard_handles(kSystemPsp);
  m.write8(base + psp::kTail, 0);
  m.write8(base + psp::kTail + 1, 0x0D);
  current_psp_ = kSystemPsp;
  dta_ = FarAddr{psp::kTail, kSystemPsp};
  m.write16(kListOfLists.linear() - 2, kFirstMcb);
}

void Dos::int21(Regs& r) {
  const Regs entry = r;
  const Regs* outer = caller_;
  caller_ = &entry;
  struct Restore {
    const Regs*& slot;
    const Regs* value;
    ~Restore() { slot = value; }
  } restore{caller_, outer};
  spend(cost::kDosService);
  const Service s = services()[r.ah()];
  if (!s) {
    fail(r, kInvalidFunction);
    return;
  }
  (this->*s)(r);
}

void Dos::int20(Regs&) { terminate(0, kExitNormal); }

// The default Ctrl-C handler answers "end the program": it returns with the
// carry flag set, and DOS then ends the program.
void Dos::int23(Regs& r) { r.set_carry(true); }

void Dos::int24(Regs& r) { r.set_al(3); }  // fail the call

void Dos::spend(Ticks t) {
  Cpu& cpu = pc_.cpu();
  const bool was_enabled = cpu.interrupts_enabled();
  if (!was_enabled) cpu.sti();
  pc_.advance(t);
  if (!was_enabled) cpu.cli();
}

void Dos::terminate(uint8_t status, uint8_t how) {
  last_return_code_ = uint16_t((how << 8) | status);
  throw ProgramExit{status};
}

bool Dos::mount(char drive, const std::string& host_folder, Access access, const std::string& label) {
  const uint8_t letter = dos_upper(uint8_t(drive));
  if (letter < 'A' || letter > 'Z') return false;
  return drives_->mount(letter - 'A', host_folder, label, access == Access::writable);
}

bool Dos::limit_free_space(char drive, uint64_t bytes) {
  const int d = dos_upper(uint8_t(drive)) - 'A';
  if (!drives_->mounted(d)) return false;
  drives_->set_room(d, bytes);
  return true;
}

char Dos::next_free_drive() const {
  const int d = drives_->next_free();
  return d < 0 ? 0 : char('A' + d);
}

char Dos::current_drive() const { return char('A' + drives_->current()); }

bool Dos::set_current_drive(char drive) {
  const uint8_t letter = dos_upper(uint8_t(drive));
  if (letter < 'A' || letter > 'Z' || !drives_->mounted(letter - 'A')) return false;
  drives_->set_current(letter - 'A');
  return true;
}

std::string Dos::dos_name(char drive, const std::string& host_name) const {
  const uint8_t letter = dos_upper(uint8_t(drive));
  if (letter < 'A' || letter > 'Z') return {};
  return drives_->dos_path_of(letter - 'A', host_name);
}

std::string Dos::host_file(std::string_view dos_path) const {
  Drives::Path p;
  if (drives_->parse(dos_path, false, &p) != kOk || p.parts.empty()) return {};
  Drives::Target t;
  if (drives_->locate(p, &t) != kOk || !t.entry || t.entry->is_directory()) return {};
  const std::optional<std::string> real = drives_->verified(p.drive, t.entry->real_path);
  return real ? *real : std::string();
}

void Dos::keep_out(const std::string& host_path) { kept_out_->add(host_path); }

void Dos::let_in(const std::string& host_path) { kept_out_->remove(host_path); }

bool Dos::has_open(const std::string& host_path) const {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && files_->has_open(st.st_dev, st.st_ino);
}

// --- System services -------------------------------------------------------

void Dos::fn_select_drive(Regs& r) {
  if (drives_->mounted(r.dl())) drives_->set_current(r.dl());
  r.set_al(kLastDrive);
}

void Dos::fn_current_drive(Regs& r) { r.set_al(uint8_t(drives_->current())); }

void Dos::fn_set_dta(Regs& r) { dta_ = FarAddr{r.dx, r.ds}; }

void Dos::fn_get_dta(Regs& r) {
  r.es = dta_.seg;
  r.bx = dta_.off;
}

void Dos::fn_set_vector(Regs& r) { pc_.memory().set_vector(r.al(), FarAddr{r.dx, r.ds}); }

void Dos::fn_get_vector(Regs& r) {
  const FarAddr v = pc_.memory().vector(r.al());
  r.es = v.seg;
  r.bx = v.off;
}

void Dos::fn_version(Regs& r) {
  const bool flag_wanted = r.al() == 0x01;
  r.ax = uint16_t((kVersionMinor << 8) | kVersionMajor);
  r.set_bh(flag_wanted ? 0x00 : kOemMicrosoft);  // the version flag: DOS in conventional memory, not in ROM
  r.set_bl(0);
  r.cx = 0;
}

void Dos::fn_break_flag(Regs& r) {
  switch (r.al()) {
    case 0x00: r.set_dl(break_checking_ ? 1 : 0); break;
    case 0x01: break_checking_ = r.dl() != 0; break;
    case 0x05: r.set_dl(kBootDrive); break;
    case 0x06:
      r.bx = uint16_t((kVersionMinor << 8) | kVersionMajor);
      r.dx = 0;
      break;
    default: r.set_al(0xFF); break;
  }
}

void Dos::fn_allocate(Regs& r) {
  const MemoryArena::Allocation a = arena_->allocate(r.bx, current_psp_);
  if (a.error) {
    fail(r, a.error);
    if (a.error == kNotEnoughMemory) r.bx = a.largest;
    return;
  }
  r.ax = a.segment;
  succeed(r);
}

void Dos::fn_free(Regs& r) {
  if (Error e = arena_->free(r.es)) return fail(r, e);
  succeed(r);
}

void Dos::fn_resize(Regs& r) {
  uint16_t largest = 0;
  if (Error e = arena_->resize(r.es, r.bx, &largest)) {
    fail(r, e);
    if (e == kNotEnoughMemory) r.bx = largest;
    return;
  }
  succeed(r);
}

void Dos::fn_terminate(Regs&) { terminate(0, kExitNormal); }

void Dos::fn_exit(Regs& r) { terminate(r.al(), kExitNormal); }

void Dos::fn_return_code(Regs& r) {
  r.ax = last_return_code_;
  last_return_code_ = 0;  // DOS hands the code out once
}

void Dos::fn_set_psp(Regs& r) { current_psp_ = r.bx; }

void Dos::fn_get_psp(Regs& r) { r.bx = current_psp_; }

void Dos::fn_list_of_lists(Regs& r) {
  r.es = kListOfLists.seg;
  r.bx = kListOfLists.off;
}

}  // namespace pc
