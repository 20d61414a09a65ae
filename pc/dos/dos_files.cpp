// The file and directory services of int 21h: create, open, close, read,
// write, delete, seek, attributes, IOCTL, duplicate handles, current
// directory, find-first and find-next.
//
// Every host file DOS opens is found through the drive's listings and then
// checked once more: its realpath must lie inside the mounted folder, it is
// opened without following a symbolic link, and the opened file must be the
// one the listing saw (same device and inode). New files are made only with
// a valid 8.3 name, only inside the mount, never beside a host name that
// reads as the same name in another case, and never over an existing host
// entry (O_EXCL), so no DOS name reaches outside the mounted folders. On a
// read-only drive no file is made, opened for writing, deleted or changed.
// A file the host keeps out (its own outputs) is neither opened, made,
// deleted nor changed under any name, on any drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pc/costs.h"
#include "pc/dos/console.h"
#include "pc/dos/dos.h"
#include "pc/dos/drives.h"
#include "pc/dos/file_table.h"
#include "pc/dos/find.h"
#include "pc/dos/kept_out.h"
#include "pc/pc.h"

namespace pc {

using namespace dos;

namespace {

constexpr uint32_t kMaxNameBytes = 128;

void succeed(Regs& r) { r.set_carry(false); }
void fail(Regs& r, Error e) {
  r.ax = e;
  r.set_carry(true);
}

// The character device a name stands for in any folder, whatever its extension.
Device device_named(const FcbName& name) {
  const std::string base = FcbName(std::string_view(name.c.data(), 8), "").packed();
  if (base == "CON") return Device::con;
  if (base == "NUL") return Device::nul;
  if (base == "AUX" || (base.size() == 4 && base.compare(0, 3, "COM") == 0 && base[3] >= '1' && base[3] <= '4'))
    return Device::aux;
  if (base == "PRN" || (base.size() == 4 && base.compare(0, 3, "LPT") == 0 && base[3] >= '1' && base[3] <= '3'))
    return Device::prn;
  return Device::none;
}

Device device_of(const Drives::Path& p) { return p.parts.empty() ? Device::none : device_named(p.parts.back()); }

// A path of a file service: an unmounted drive is a path that is not found.
Error parse_file_path(const Drives& drives, std::string_view name, Drives::Path* p) {
  const Error e = drives.parse(name, false, p);
  return e == kInvalidDrive ? kPathNotFound : e;
}

Error host_error(int err) { return err == ENOENT ? kFileNotFound : kAccessDenied; }

bool same_file(int fd, const HostEntry& e) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == e.device && st.st_ino == e.inode;
}

// Whether the path, as locate found it, leads to a file the host keeps out:
// the file it names, or the one a file made under that name would be.
bool reaches_kept(const KeptOut& kept, const Drives::Path& p, const Drives::Target& t) {
  if (kept.empty() || t.is_root) return false;
  return t.entry ? kept.holds(*t.entry) : kept.holds_new(t.folder_real, p.parts.back().packed());
}

int open_flags(uint8_t mode) {
  const int access = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
  return access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
}

}  // namespace

std::string Dos::name_at(FarAddr a) const {
  std::string s;
  const uint32_t start = a.linear();
  for (uint32_t i = 0; i < kMaxNameBytes; ++i) {
    const uint8_t c = pc_.memory().read8(start + i);
    if (c == 0) return s;
    s += char(c);
  }
  return s;  // 128 bytes without a NUL: longer than any DOS path, refused by the path reader
}

void Dos::fn_open(Regs& r) {
  const uint8_t mode = r.al() & 0x07;  // sharing and inheritance bits are ignored
  if (mode > kOpenReadWrite) return fail(r, kInvalidAccess);
  Drives::Path p;
  if (Error e = parse_file_path(*drives_, name_at(FarAddr{r.dx, r.ds}), &p)) return fail(r, e);
  if (Error e = files_->room_for_one(current_psp_)) return fail(r, e);
  uint16_t handle = 0;
  if (Device d = device_of(p); d != Device::none) {
    if (Error e = files_->open_device(current_psp_, d, mode, &handle)) return fail(r, e);
    r.ax = handle;
    return succeed(r);
  }
  Drives::Target t;
  if (Error e = drives_->locate(p, &t)) return fail(r, e);
  if (t.is_root || reaches_kept(*kept_out_, p, t)) return fail(r, kAccessDenied);
  if (!t.entry) return fail(r, kFileNotFound);
  const HostEntry& e = *t.entry;
  if (e.is_directory()) return fail(r, kAccessDenied);
  if (mode != kOpenRead && ((e.attributes & kAttrReadOnly) || !drives_->writable(p.drive)))
    return fail(r, kAccessDenied);
  const std::optional<std::string> real = drives_->verified(p.drive, e.real_path);
  if (!real) return fail(r, kFileNotFound);
  const int fd = ::open(real->c_str(), open_flags(mode));
  if (fd < 0) return fail(r, host_error(errno));
  if (!same_file(fd, e)) {
    ::close(fd);
    return fail(r, kFileNotFound);
  }
  if (Error err = files_->open_host(current_psp_, fd, mode, p.drive, drives_->text_of(p), &handle))
    return fail(r, err);
  r.ax = handle;
  succeed(r);
}

void Dos::fn_create(Regs& r) {
  const uint16_t attributes = r.cx;
  if (attributes & (kAttrLabel | kAttrDirectory)) return fail(r, kAccessDenied);
  Drives::Path p;
  if (Error e = parse_file_path(*drives_, name_at(FarAddr{r.dx, r.ds}), &p)) return fail(r, e);
  if (Error e = files_->room_for_one(current_psp_)) return fail(r, e);
  uint16_t handle = 0;
  if (Device d = device_of(p); d != Device::none) {
    if (Error e = files_->open_device(current_psp_, d, kOpenReadWrite, &handle)) return fail(r, e);
    r.ax = handle;
    return succeed(r);
  }
  Drives::Target t;
  if (Error e = drives_->locate(p, &t)) return fail(r, e);
  if (t.is_root || !drives_->writable(p.drive) || reaches_kept(*kept_out_, p, t)) return fail(r, kAccessDenied);
  int fd = -1;
  if (t.entry) {  // an existing file is cut to nothing
    const HostEntry& e = *t.entry;
    if (e.is_directory() || (e.attributes & kAttrReadOnly)) return fail(r, kAccessDenied);
    const std::optional<std::string> real = drives_->verified(p.drive, e.real_path);
    if (!real) return fail(r, kAccessDenied);
    fd = ::open(real->c_str(), open_flags(kOpenReadWrite) | O_TRUNC);
    if (fd < 0) return fail(r, kAccessDenied);
    if (!same_file(fd, e)) {
      ::close(fd);
      return fail(r, kAccessDenied);
    }
    if (attributes & kAttrReadOnly) ::fchmod(fd, 0444);
  } else {
    const std::optional<std::string> folder = drives_->verified(p.drive, t.folder_real);
    if (!folder) return fail(r, kPathNotFound);
    const std::string name = p.parts.back().packed();
    if (host_name_taken(*folder, name)) return fail(r, kAccessDenied);  // a host entry DOS cannot use
    const std::string path = host_path(*folder, name);
    fd = ::open(path.c_str(), open_flags(kOpenReadWrite) | O_CREAT | O_EXCL,
                (attributes & kAttrReadOnly) ? 0444 : 0666);
    if (fd < 0) return fail(r, errno == ENOENT ? kPathNotFound : kAccessDenied);
  }
  if (Error err = files_->open_host(current_psp_, fd, kOpenReadWrite, p.drive, drives_->text_of(p), &handle))
    return fail(r, err);
  r.ax = handle;
  succeed(r);
}

void Dos::fn_close(Regs& r) {
  if (Error e = files_->close(current_psp_, r.bx)) return fail(r, e);
  succeed(r);
}

void Dos::fn_read(Regs& r) {
  OpenFile* f = nullptr;
  if (Error e = files_->get(current_psp_, r.bx, &f)) return fail(r, e);
  const uint32_t buffer = FarAddr{r.dx, r.ds}.linear();
  if (f->device != Device::none) {
    if (!f->can_read()) return fail(r, kAccessDenied);
    r.ax = read_device(*f, buffer, r.cx);
    return succeed(r);
  }
  std::vector<uint8_t> data(r.cx);
  uint16_t done = 0;
  if (Error e = read_file(*f, data.data(), r.cx, &done)) return fail(r, e);
  pc_.memory().write(buffer, data.data(), done);
  r.ax = done;
  succeed(r);
  spend(cost::kDosFileByte * done);
}

void Dos::fn_write(Regs& r) {
  OpenFile* f = nullptr;
  if (Error e = files_->get(current_psp_, r.bx, &f)) return fail(r, e);
  const uint32_t buffer = FarAddr{r.dx, r.ds}.linear();
  if (f->device != Device::none) {
    if (!f->can_write()) return fail(r, kAccessDenied);
    r.ax = write_device(*f, buffer, r.cx);
    return succeed(r);
  }
  std::vector<uint8_t> data(r.cx);
  pc_.memory().read(buffer, data.data(), r.cx);
  // What grows the file past its end takes room on the disk; a full disk
  // takes the part that fits.
  const uint32_t size = file_size(*f);
  const uint64_t room = drives_->room(f->drive);
  const uint64_t fits_to = room > UINT64_MAX - size ? UINT64_MAX : size + room;
  const uint64_t end = uint64_t(f->position) + r.cx;
  uint16_t count = r.cx;
  if (end > fits_to) count = f->position >= fits_to ? 0 : uint16_t(fits_to - f->position);
  uint16_t done = 0;
  if (count != 0 || r.cx == 0) {  // a count of 0 asked for cuts the file; one cut to 0 writes nothing
    if (Error e = write_file(*f, data.data(), count, &done)) return fail(r, e);
  }
  const uint32_t grown = file_size(*f);
  if (grown > size) drives_->use_room(f->drive, grown - size);
  r.ax = done;
  succeed(r);
  spend(cost::kDosFileByte * done);
}

void Dos::fn_delete(Regs& r) {
  Drives::Path p;
  if (Error e = parse_file_path(*drives_, name_at(FarAddr{r.dx, r.ds}), &p)) return fail(r, e);
  if (device_of(p) != Device::none) return fail(r, kAccessDenied);
  Drives::Target t;
  if (Error e = drives_->locate(p, &t)) return fail(r, e);
  if (t.is_root || reaches_kept(*kept_out_, p, t)) return fail(r, kAccessDenied);
  if (!t.entry) return fail(r, kFileNotFound);
  if (t.entry->is_directory() || (t.entry->attributes & kAttrReadOnly) || !drives_->writable(p.drive))
    return fail(r, kAccessDenied);
  const std::optional<std::string> folder = drives_->verified(p.drive, t.folder_real);
  if (!folder) return fail(r, kFileNotFound);
  // The entry itself goes: a symbolic link is removed, not what it leads to.
  const std::string path = host_path(*folder, t.entry->host_name);
  if (::unlink(path.c_str()) != 0) return fail(r, host_error(errno));
  succeed(r);
}

void Dos::fn_seek(Regs& r) {
  OpenFile* f = nullptr;
  if (Error e = files_->get(current_psp_, r.bx, &f)) return fail(r, e);
  if (r.al() > 2) return fail(r, kInvalidFunction);
  uint32_t position = 0;
  if (f->device == Device::none) {
    const uint32_t distance = (uint32_t(r.cx) << 16) | r.dx;  // signed, added modulo 2^32
    const uint32_t base = r.al() == 0 ? 0 : r.al() == 1 ? f->position : file_size(*f);
    position = base + distance;
    f->position = position;
  }
  r.ax = uint16_t(position);
  r.dx = uint16_t(position >> 16);
  succeed(r);
}

void Dos::fn_attributes(Regs& r) {
  if (r.al() > 1) return fail(r, kInvalidFunction);
  Drives::Path p;
  if (Error e = parse_file_path(*drives_, name_at(FarAddr{r.dx, r.ds}), &p)) return fail(r, e);
  Drives::Target t;
  if (Error e = drives_->locate(p, &t)) return fail(r, e);
  const bool change = r.al() == 1;
  if (change && reaches_kept(*kept_out_, p, t)) return fail(r, kAccessDenied);
  if (t.is_root || !t.entry) return fail(r, kFileNotFound);
  const HostEntry& e = *t.entry;
  if (!change) {
    r.cx = e.attributes;
    return succeed(r);
  }
  if ((r.cx & (kAttrLabel | kAttrDirectory)) || !drives_->writable(p.drive)) return fail(r, kAccessDenied);
  // Of the attributes a host file can carry, only read-only is kept.
  if (!e.is_directory()) {
    const std::optional<std::string> real = drives_->verified(p.drive, e.real_path);
    struct stat st;
    if (!real || ::stat(real->c_str(), &st) != 0) return fail(r, kFileNotFound);
    const mode_t mode = (r.cx & kAttrReadOnly) ? (st.st_mode & ~mode_t(0222)) : (st.st_mode | S_IWUSR);
    if (::chmod(real->c_str(), mode & 07777) != 0) return fail(r, kAccessDenied);
  }
  succeed(r);
}

void Dos::fn_ioctl(Regs& r) {
  OpenFile* f = nullptr;
  if (Error e = files_->get(current_psp_, r.bx, &f)) return fail(r, e);
  const bool device = f->device != Device::none;
  switch (r.al()) {
    case 0x00:  // device information
      r.dx = device ? f->device_info : uint16_t((f->drive & 0x3F) | (f->written ? 0 : 0x40));
      return succeed(r);
    case 0x01:  // set device information: only a device's low byte
      if (!device || r.dh() != 0) return fail(r, kInvalidFunction);
      f->device_info = uint16_t((f->device_info & 0xFF00) | r.dl() | 0x80);
      return succeed(r);
    case 0x06: {  // input status
      bool ready = false;
      if (f->device == Device::con)
        ready = console_->key_ready();
      else if (!device)
        ready = f->position < file_size(*f);
      r.set_al(ready ? 0xFF : 0x00);
      return succeed(r);
    }
    case 0x07:  // output status
      r.set_al(0xFF);
      return succeed(r);
    default:
      return fail(r, kInvalidFunction);
  }
}

void Dos::fn_duplicate(Regs& r) {
  uint16_t copy = 0;
  if (Error e = files_->duplicate(current_psp_, r.bx, &copy)) return fail(r, e);
  r.ax = copy;
  succeed(r);
}

void Dos::fn_force_duplicate(Regs& r) {
  if (Error e = files_->force_duplicate(current_psp_, r.bx, r.cx)) return fail(r, e);
  succeed(r);
}

void Dos::fn_change_dir(Regs& r) {
  Drives::Path p;
  if (Error e = parse_file_path(*drives_, name_at(FarAddr{r.dx, r.ds}), &p)) return fail(r, e);
  if (Error e = drives_->change_dir(p)) return fail(r, e);
  succeed(r);
}

void Dos::fn_get_current_dir(Regs& r) {
  const int drive = r.dl() == 0 ? drives_->current() : r.dl() - 1;
  if (!drives_->mounted(drive)) return fail(r, kInvalidDrive);
  const std::string dir = drives_->current_dir_text(drive);
  const uint32_t buffer = FarAddr{r.si, r.ds}.linear();
  pc_.memory().write(buffer, dir.data(), uint32_t(dir.size()));
  pc_.memory().write8(buffer + uint32_t(dir.size()), 0);
  r.ax = 0x0100;
  succeed(r);
}

void Dos::fn_find_first(Regs& r) {
  FindRecord record{};
  if (Error e = finder_->first(name_at(FarAddr{r.dx, r.ds}), uint8_t(r.cx), record)) return fail(r, e);
  pc_.memory().write(dta_.linear(), record.data(), uint32_t(record.size()));
  succeed(r);
}

void Dos::fn_find_next(Regs& r) {
  FindRecord record{};
  pc_.memory().read(dta_.linear(), record.data(), uint32_t(record.size()));
  if (Error e = finder_->next(record)) return fail(r, e);
  pc_.memory().write(dta_.linear(), record.data(), uint32_t(record.size()));
  succeed(r);
}

}  // namespace pc
