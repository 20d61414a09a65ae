// DOS file handles. The system file table holds every open file and device
// (FILES=40), each with a count of the handles that refer to it; a process's
// handles are the bytes of its job file table in its PSP (20 of them, FFh
// for a closed handle), each an index into the system table. Files are host
// files read and written with POSIX calls at DOS's own unsigned 32-bit
// position; devices (CON, NUL, AUX, PRN) are served by DOS itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "pc/dos/dos_errors.h"
#include "pc/memory.h"

namespace pc::dos {

enum class Device : uint8_t { none, con, nul, aux, prn };

constexpr uint8_t kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2;

struct OpenFile {
  int handles = 0;  // 0: the entry is free
  Device device = Device::none;
  int fd = -1;
  uint8_t mode = kOpenRead;
  uint32_t position = 0;
  int drive = 0;
  bool written = false;
  uint16_t device_info = 0;  // IOCTL word of a device
  std::string name;          // canonical DOS name, or the device's name

  bool can_read() const { return mode == kOpenRead || mode == kOpenReadWrite; }
  bool can_write() const { return mode == kOpenWrite || mode == kOpenReadWrite; }
};

// The largest file DOS makes (FAT16): a write beyond it is cut short, as on a
// full disk.
constexpr uint32_t kMaxFileSize = 0x7FFFFFFF;

class FileTable {
 public:
  static constexpr int kSystemFiles = 40;
  static constexpr uint8_t kClosed = 0xFF;
  static constexpr uint16_t kJftOffset = 0x18, kJftSizeOffset = 0x32, kJftPointerOffset = 0x34;
  static constexpr uint16_t kHandlesPerProcess = 20;

  explicit FileTable(Memory& memory);
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Lays out the job file table of a new PSP: 20 handles, all closed.
  void init_jft(uint16_t psp);
  // The standard handles of the first process: 0, 1, 2 CON, 3 AUX, 4 PRN.
  void open_standard_handles(uint16_t psp);
  // A new process inherits each handle its parent has open.
  void inherit(uint16_t parent_psp, uint16_t child_psp);

  // kTooManyOpenFiles when the process has no free handle or the system
  // table no free entry: checked before DOS touches the disk.
  Error room_for_one(uint16_t psp) const;
  Error open_device(uint16_t psp, Device device, uint8_t mode, uint16_t* handle);
  // Takes the host descriptor `fd` (closed again if no handle is left).
  Error open_host(uint16_t psp, int fd, uint8_t mode, int drive, const std::string& name, uint16_t* handle);
  Error get(uint16_t psp, uint16_t handle, OpenFile** file);
  Error close(uint16_t psp, uint16_t handle);
  Error duplicate(uint16_t psp, uint16_t handle, uint16_t* copy);
  Error force_duplicate(uint16_t psp, uint16_t handle, uint16_t target);
  void close_all(uint16_t psp);
  // Open entries of the system table, for the record.
  int open_entries() const;
  // Whether an open entry is the host file with this device and inode.
  bool has_open(dev_t device, ino_t inode) const;

 private:
  uint32_t jft(uint16_t psp) const;
  uint16_t jft_size(uint16_t psp) const;
  Error free_handle(uint16_t psp, uint16_t* handle) const;
  int free_entry() const;
  void release(int index);

  Memory& memory_;
  OpenFile files_[kSystemFiles];
};

// Host file I/O at the entry's position.
Error read_file(OpenFile& f, uint8_t* dst, uint16_t count, uint16_t* done);
// A count of 0 sets the file's size to the position, as DOS does.
Error write_file(OpenFile& f, const uint8_t* src, uint16_t count, uint16_t* done);
uint32_t file_size(const OpenFile& f);

}  // namespace pc::dos
