// DOS 5.0 as the program sees it: int 21h with the console, file, directory,
// search, memory and process services, int 20h (terminate), int 23h (the
// default Ctrl-C handler: end the program) and int 24h (critical error: fail).
// Drives are host folders; the memory arena is a chain of MCBs in emulated
// memory; a program is loaded with a PSP (command tail at 80h) and run until
// it returns or exits, after which its memory and files are released.
//
// The parts live in their own files: drives.* (mounting, path reading),
// host_directory.* (folders as DOS directories, aliases), file_table.*
// (handles), find.* (find-first/next), kept_out.* (the host's own files that
// no program reaches), memory_arena.* (MCBs), console.*
// (CON), program_loader.cpp (PSP, execute, exit), and the int 21h services
// in dos.cpp (dispatch, system), dos_console.cpp, dos_files.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/cpu.h"

namespace pc {

class Pc;

namespace dos {
class Console;
class Drives;
class FileTable;
class Finder;
class KeptOut;
class MemoryArena;
struct OpenFile;
}  // namespace dos

// Thrown by int 21h 4Ch (and int 20h, 00h, and a Ctrl-C that ends the
// program) to unwind the program's native frames up to Dos::execute.
struct ProgramExit {
  uint8_t status;
};

class Dos {
 public:
  // DOS's own process: the parent of every program, holder of the standard
  // handles while no program runs. Its PSP lies in DOS's data below the arena.
  static constexpr uint16_t kSystemPsp = 0x0600;
  static constexpr uint16_t kFirstMcb = 0x0700;
  static constexpr uint16_t kMemoryTop = 0xA000;
  // DOS's list of lists (int 21h 52h), in its data after its own PSP. Of the
  // list only the word before it is kept: the first MCB's segment.
  static constexpr FarAddr kListOfLists{0x0002, 0x0610};
  static constexpr size_t kMaxCommandTail = 126;
  // Paragraphs a program's block holds beyond its PSP and static data.
  static constexpr uint16_t kProgramSlack = 0x10;

  explicit Dos(Pc& pc);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Installs int 20h, 21h, 23h, 24h after the BIOS has laid the vector table,
  // and lays out the memory arena and DOS's own process.
  void boot();

  // Whether a program may change the files of a mounted folder. A read-only
  // drive refuses, with access denied, every service that would create,
  // write, delete or change the attributes of a file on it; reading and
  // searching are as on any drive, and the character devices (CON, NUL...)
  // stay writable under any name.
  enum class Access { read_only, writable };

  // Mounts a host folder as drive letter ('C' to 'Z', either case); returns
  // false if the folder does not exist. The first mounted drive becomes the
  // current drive. `label` (up to 11 characters) is the volume label that
  // find-first shows with attribute 08h; none if empty.
  bool mount(char drive, const std::string& host_folder, Access access = Access::read_only,
             const std::string& label = "");
  // Keeps the host file `host_path` out of every program's reach, whether
  // it exists yet or not: opening, creating or deleting it or changing its
  // attributes, under any name that leads to it (an alias, another case, a
  // link or another hard link in a mounted folder), is refused with access
  // denied. For the files the host writes while the program runs.
  void keep_out(const std::string& host_path);
  // Lets a file kept out be reached again.
  void let_in(const std::string& host_path);
  // Whether a program has the host file `host_path` open now.
  bool has_open(const std::string& host_path) const;
  // Makes a mounted drive's disk hold only `bytes` more: a write that would
  // grow its files past that is cut short, as on a full disk (DOS answers
  // with the count it wrote). False if nothing is mounted there.
  bool limit_free_space(char drive, uint64_t bytes);
  // The next letter with nothing mounted, or 0.
  char next_free_drive() const;
  char current_drive() const;
  // Makes a mounted drive the current one; false if nothing is mounted there.
  bool set_current_drive(char drive);
  // The DOS name under which the host file `host_name` (a name in the
  // drive's folder, or a relative path with '/') is seen, such as SONG.MID or
  // LONGNA~1.MID, or SUB\NAME.EXT for a path; empty if DOS cannot see it.
  std::string dos_name(char drive, const std::string& host_name) const;
  // The host path (symbolic links followed) of the ordinary file that a
  // program opening `dos_path` would open, with the current drive and
  // directories as they are now; empty if that name opens no host file (it
  // is missing, a folder, a pattern or no valid path).
  std::string host_file(std::string_view dos_path) const;

  // Allocates a memory block for a program of `static_paragraphs` paragraphs
  // of static data (zeroed), builds its PSP (command tail at 80h, exactly as
  // given: DOS passes the text after the program's name with its leading
  // blank) and its environment (no variables, then the program's path), makes
  // it the current process and returns the PSP segment; the static data
  // begins at PSP + 10h. A tail longer than 126 characters is refused
  // (std::length_error) rather than cut; no memory is MachineFault.
  uint16_t load_program(const std::string& command_tail, uint16_t static_paragraphs,
                        const std::string& program_path = "C:\\PROGRAM.EXE");
  // Runs `entry` as the program (DS = ES = PSP, IF set, AL/AH the validity of
  // the drives in the PSP's two FCBs) until it returns or exits; then closes
  // its files, frees every block it owns, restores int 22h-24h from its PSP
  // and makes its parent current again. Returns the exit status: AL of 4Ch,
  // 0 after int 20h or a Ctrl-C, 0 when the entry routine simply returns
  // (as a return to PSP:0000 runs int 20h).
  int execute(uint16_t psp, FarAddr entry);
  // Ends a program that was loaded but is not running (never executed, or
  // driven directly by a test): the same release as at its exit.
  void unload_program(uint16_t psp);

  uint16_t current_psp() const { return current_psp_; }
  FarAddr dta() const { return dta_; }
  // int 21h 4Dh: AH how the last program ended (0 normally, 1 by Ctrl-C), AL its status.
  uint16_t last_return_code() const { return last_return_code_; }
  // The far address of the int 21h service routine.
  FarAddr int21_address() const { return int21_; }

 private:
  using Service = void (Dos::*)(Regs&);
  static const std::array<Service, 256>& services();

  // Entry points.
  void int21(Regs& r);
  void int20(Regs& r);
  void int23(Regs& r);
  void int24(Regs& r);

  // Time spent inside DOS, with interrupts enabled as DOS runs its services.
  void spend(Ticks t);
  [[noreturn]] void terminate(uint8_t status, uint8_t how);
  void end_process(uint16_t psp);

  // Console (dos_console.cpp).
  void check_break();
  void control_c();
  uint8_t wait_key(bool break_checks);
  void echo(uint8_t c);
  std::string read_line(size_t max_chars);
  void fn_terminate(Regs& r);          // 00h
  void fn_input_echo(Regs& r);         // 01h
  void fn_output(Regs& r);             // 02h
  void fn_direct_io(Regs& r);          // 06h
  void fn_raw_input(Regs& r);          // 07h
  void fn_input(Regs& r);              // 08h
  void fn_output_string(Regs& r);      // 09h
  void fn_buffered_input(Regs& r);     // 0Ah
  void fn_input_status(Regs& r);       // 0Bh
  void fn_flush_and_input(Regs& r);    // 0Ch

  // System (dos.cpp).
  void fn_select_drive(Regs& r);       // 0Eh
  void fn_current_drive(Regs& r);      // 19h
  void fn_set_dta(Regs& r);            // 1Ah
  void fn_set_vector(Regs& r);         // 25h
  void fn_get_dta(Regs& r);            // 2Fh
  void fn_version(Regs& r);            // 30h
  void fn_break_flag(Regs& r);         // 33h
  void fn_get_vector(Regs& r);         // 35h
  void fn_allocate(Regs& r);           // 48h
  void fn_free(Regs& r);               // 49h
  void fn_resize(Regs& r);             // 4Ah
  void fn_exit(Regs& r);               // 4Ch
  void fn_return_code(Regs& r);        // 4Dh
  void fn_set_psp(Regs& r);            // 50h
  void fn_list_of_lists(Regs& r);      // 52h
  void fn_get_psp(Regs& r);            // 51h, 62h

  // Files and directories (dos_files.cpp).
  void fn_change_dir(Regs& r);         // 3Bh
  void fn_create(Regs& r);             // 3Ch
  void fn_open(Regs& r);               // 3Dh
  void fn_close(Regs& r);              // 3Eh
  void fn_read(Regs& r);               // 3Fh
  void fn_write(Regs& r);              // 40h
  void fn_delete(Regs& r);             // 41h
  void fn_seek(Regs& r);               // 42h
  void fn_attributes(Regs& r);         // 43h
  void fn_ioctl(Regs& r);              // 44h
  void fn_duplicate(Regs& r);          // 45h
  void fn_force_duplicate(Regs& r);    // 46h
  void fn_get_current_dir(Regs& r);    // 47h
  void fn_find_first(Regs& r);         // 4Eh
  void fn_find_next(Regs& r);          // 4Fh
  uint16_t read_device(dos::OpenFile& f, uint32_t linear, uint16_t count);
  uint16_t write_device(dos::OpenFile& f, uint32_t linear, uint16_t count);
  // The NUL-terminated name at `a` (at most 128 bytes are read).
  std::string name_at(FarAddr a) const;

  Pc& pc_;
  std::unique_ptr<dos::Drives> drives_;
  std::unique_ptr<dos::FileTable> files_;
  std::unique_ptr<dos::MemoryArena> arena_;
  std::unique_ptr<dos::Console> console_;
  std::unique_ptr<dos::Finder> finder_;
  std::unique_ptr<dos::KeptOut> kept_out_;
  uint16_t current_psp_ = kSystemPsp;
  FarAddr dta_{0x80, kSystemPsp};
  uint16_t last_return_code_ = 0;
  bool break_checking_ = false;  // BREAK=OFF: only the console services look for Ctrl-C
  std::string con_line_;         // a line typed at CON not yet read through a handle
  const Regs* caller_ = nullptr; // the registers of the int 21h call being served
  FarAddr int21_;
};

}  // namespace pc
