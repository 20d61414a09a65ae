#include "pc/dos/file_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pc::dos {

namespace {

// The system table's first entries, as DOS lays them out at start-up.
constexpr int kAux = 0, kCon = 1, kPrn = 2;

// IOCTL device information words.
constexpr uint16_t kInfoCon = 0x80D3;  // device, console input and output, special, not at end
constexpr uint16_t kInfoNul = 0x80C4;
constexpr uint16_t kInfoAux = 0x80C0;
constexpr uint16_t kInfoPrn = 0xA0C0;

const char* device_name(Device d) {
  switch (d) {
    case Device::con: return "CON";
    case Device::nul: return "NUL";
    case Device::aux: return "AUX";
    case Device::prn: return "PRN";
    default: return "";
  }
}

uint16_t device_info(Device d) {
  switch (d) {
    case Device::con: return kInfoCon;
    case Device::nul: return kInfoNul;
    case Device::aux: return kInfoAux;
    default: return kInfoPrn;
  }
}

}  // namespace

FileTable::FileTable(Memory& memory) : memory_(memory) {
  const Device standard[3] = {Device::aux, Device::con, Device::prn};
  for (int i = 0; i < 3; ++i) {
    files_[i].device = standard[i];
    files_[i].mode = kOpenReadWrite;
    files_[i].device_info = device_info(standard[i]);
    files_[i].name = device_name(standard[i]);
  }
}

FileTable::~FileTable() {
  for (OpenFile& f : files_)
    if (f.fd >= 0) ::close(f.fd);
}

uint32_t FileTable::jft(uint16_t psp) const {
  const uint32_t base = uint32_t(psp) << 4;
  const FarAddr p{memory_.read16(base + kJftPointerOffset), memory_.read16(base + kJftPointerOffset + 2)};
  return p.linear();
}

uint16_t FileTable::jft_size(uint16_t psp) const {
  return std::min<uint16_t>(memory_.read16((uint32_t(psp) << 4) + kJftSizeOffset), 255);
}

void FileTable::init_jft(uint16_t psp) {
  const uint32_t base = uint32_t(psp) << 4;
  for (uint16_t h = 0; h < kHandlesPerProcess; ++h) memory_.write8(base + kJftOffset + h, kClosed);
  memory_.write16(base + kJftSizeOffset, kHandlesPerProcess);
  memory_.write16(base + kJftPointerOffset, kJftOffset);
  memory_.write16(base + kJftPointerOffset + 2, psp);
}

void FileTable::open_standard_handles(uint16_t psp) {
  const int standard[5] = {kCon, kCon, kCon, kAux, kPrn};
  const uint32_t table = jft(psp);
  for (int h = 0; h < 5; ++h) {
    memory_.write8(table + h, uint8_t(standard[h]));
    ++files_[standard[h]].handles;
  }
}

void FileTable::inherit(uint16_t parent_psp, uint16_t child_psp) {
  const uint32_t from = jft(parent_psp), to = jft(child_psp);
  const uint16_t n = std::min(jft_size(parent_psp), jft_size(child_psp));
  for (uint16_t h = 0; h < n; ++h) {
    const uint8_t index = memory_.read8(from + h);
    if (index < kSystemFiles && files_[index].handles > 0) {
      memory_.write8(to + h, index);
      ++files_[index].handles;
    }
  }
}

Error FileTable::free_handle(uint16_t psp, uint16_t* handle) const {
  const uint32_t table = jft(psp);
  for (uint16_t h = 0; h < jft_size(psp); ++h)
    if (memory_.read8(table + h) == kClosed) {
      *handle = h;
      return kOk;
    }
  return kTooManyOpenFiles;
}

int FileTable::free_entry() const {
  for (int i = 0; i < kSystemFiles; ++i)
    if (files_[i].handles == 0 && files_[i].device == Device::none) return i;
  // Device entries of the start-up table are reused only when no handle names them.
  for (int i = 0; i < kSystemFiles; ++i)
    if (files_[i].handles == 0) return i;
  return -1;
}

Error FileTable::room_for_one(uint16_t psp) const {
  uint16_t h = 0;
  if (Error e = free_handle(psp, &h)) return e;
  return free_entry() < 0 ? kTooManyOpenFiles : kOk;
}

Error FileTable::open_device(uint16_t psp, Device device, uint8_t mode, uint16_t* handle) {
  uint16_t h = 0;
  if (Error e = free_handle(psp, &h)) return e;
  const int i = free_entry();
  if (i < 0) return kTooManyOpenFiles;
  OpenFile& f = files_[i];
  f = OpenFile{};
  f.handles = 1;
  f.device = device;
  f.mode = mode;
  f.device_info = device_info(device);
  f.name = device_name(device);
  memory_.write8(jft(psp) + h, uint8_t(i));
  *handle = h;
  return kOk;
}

Error FileTable::open_host(uint16_t psp, int fd, uint8_t mode, int drive, const std::string& name,
                           uint16_t* handle) {
  uint16_t h = 0;
  Error e = free_handle(psp, &h);
  const int i = e ? -1 : free_entry();
  if (e || i < 0) {
    ::close(fd);
    return kTooManyOpenFiles;
  }
  OpenFile& f = files_[i];
  f = OpenFile{};
  f.handles = 1;
  f.fd = fd;
  f.mode = mode;
  f.drive = drive;
  f.device_info = uint16_t(drive & 0x3F);
  f.name = name;
  memory_.write8(jft(psp) + h, uint8_t(i));
  *handle = h;
  return kOk;
}

Error FileTable::get(uint16_t psp, uint16_t handle, OpenFile** file) {
  if (handle >= jft_size(psp)) return kInvalidHandle;
  const uint8_t index = memory_.read8(jft(psp) + handle);
  if (index >= kSystemFiles || files_[index].handles == 0) return kInvalidHandle;
  *file = &files_[index];
  return kOk;
}

void FileTable::release(int index) {
  OpenFile& f = files_[index];
  if (--f.handles > 0) return;
  if (f.fd >= 0) ::close(f.fd);
  const Device kept = index < 3 ? f.device : Device::none;
  f = OpenFile{};
  if (kept != Device::none) {  // the start-up devices stay described for the next process
    f.device = kept;
    f.mode = kOpenReadWrite;
    f.device_info = device_info(kept);
    f.name = device_name(kept);
  }
}

Error FileTable::close(uint16_t psp, uint16_t handle) {
  OpenFile* f = nullptr;
  if (Error e = get(psp, handle, &f)) return e;
  const uint32_t slot = jft(psp) + handle;
  const uint8_t index = memory_.read8(slot);
  memory_.write8(slot, kClosed);
  release(index);
  return kOk;
}

Error FileTable::duplicate(uint16_t psp, uint16_t handle, uint16_t* copy) {
  OpenFile* f = nullptr;
  if (Error e = get(psp, handle, &f)) return e;
  uint16_t h = 0;
  if (Error e = free_handle(psp, &h)) return e;
  memory_.write8(jft(psp) + h, memory_.read8(jft(psp) + handle));
  ++f->handles;
  *copy = h;
  return kOk;
}

Error FileTable::force_duplicate(uint16_t psp, uint16_t handle, uint16_t target) {
  OpenFile* f = nullptr;
  if (Error e = get(psp, handle, &f)) return e;
  if (target >= jft_size(psp)) return kInvalidHandle;
  if (target == handle) return kOk;
  OpenFile* old = nullptr;
  if (get(psp, target, &old) == kOk) close(psp, target);
  memory_.write8(jft(psp) + target, memory_.read8(jft(psp) + handle));
  ++f->handles;
  return kOk;
}

void FileTable::close_all(uint16_t psp) {
  for (uint16_t h = 0; h < jft_size(psp); ++h) {
    OpenFile* f = nullptr;
    if (get(psp, h, &f) == kOk) close(psp, h);
  }
}

int FileTable::open_entries() const {
  int n = 0;
  for (const OpenFile& f : files_)
    if (f.handles > 0) ++n;
  return n;
}

bool FileTable::has_open(dev_t device, ino_t inode) const {
  struct stat st;
  for (const OpenFile& f : files_)
    if (f.handles > 0 && f.fd >= 0 && ::fstat(f.fd, &st) == 0 && st.st_dev == device && st.st_ino == inode) return true;
  return false;
}

Error read_file(OpenFile& f, uint8_t* dst, uint16_t count, uint16_t* done) {
  *done = 0;
  if (!f.can_read()) return kAccessDenied;
  const uint32_t size = file_size(f);
  if (f.position >= size || count == 0) return kOk;
  const uint32_t n = std::min<uint32_t>(count, size - f.position);
  uint32_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(f.fd, dst + got, n - got, off_t(f.position) + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kAccessDenied;
    if (r == 0) break;  // the host file shrank meanwhile
    got += uint32_t(r);
  }
  f.position += got;
  *done = uint16_t(got);
  return kOk;
}

Error write_file(OpenFile& f, const uint8_t* src, uint16_t count, uint16_t* done) {
  *done = 0;
  if (!f.can_write()) return kAccessDenied;
  f.written = true;
  if (count == 0) {
    if (f.position > kMaxFileSize) return kOk;
    return ::ftruncate(f.fd, off_t(f.position)) == 0 ? kOk : kAccessDenied;
  }
  if (f.position >= kMaxFileSize) return kOk;  // the disk is full
  const uint32_t n = std::min<uint32_t>(count, kMaxFileSize - f.position);
  uint32_t put = 0;
  while (put < n) {
    const ssize_t r = ::pwrite(f.fd, src + put, n - put, off_t(f.position) + put);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // host disk full or failing: a short write, as DOS reports a full disk
    put += uint32_t(r);
  }
  f.position += put;
  *done = uint16_t(put);
  return kOk;
}

uint32_t file_size(const OpenFile& f) {
  struct stat st;
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return 0;
  return st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
}

}  // namespace pc::dos
