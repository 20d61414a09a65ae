// KORVUN.EXE run in DOSBox, headless: no window (SDL's dummy video driver),
// the sound into a file (SDL's disk audio driver), the commands of one run in
// a batch file on drive C:, which is a fresh host folder holding KORVUN.EXE,
// the helpers and the files a test puts there. After each KORVUN the batch
// records its exit status and dumps the text screen (SCRDUMP.COM), and if
// asked, the memory it ran in (MEMDUMP.COM, loaded where KORVUN was).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dosbox {

// The sound hardware of DOSBox's configuration ([sblaster]).
struct Card {
  std::string sbtype = "sb16";  // sb1, sb2, sbpro1, sbpro2, sb16, none
  uint16_t port = 0x220;
  int irq = 7;
  std::string oplmode = "auto";  // auto, opl2, none, ...
};

// The 80x25 text page at B800:0000 and the cursor, as SCRDUMP.COM saved them.
struct Screen {
  uint8_t chars[25][80] = {};
  uint8_t attributes[25][80] = {};
  int cursor_row = 0;
  int cursor_column = 0;
  // Code page 437 as UTF-8, one row a line, trailing blanks cut: the form
  // that `korvun --screen` writes.
  std::string text() const;
};

// How deep one of KORVUN's stacks went: its lowest byte that is no longer
// the zero the start-up cleared it to.
struct StackUse {
  std::string name;
  int used = 0;
  int size = 0;
};

class Session {
 public:
  // Empty when DOSBox and the DOS build are there; otherwise why the
  // DOSBox tests cannot run.
  static std::string unavailable();
  // Mixer rate and block of the runs, and the disk driver's delay between
  // blocks: floor(1000 x block / rate) ms, so that the sound is taken about
  // as fast as DOSBox makes it.
  static constexpr int kRate = 44100;
  static constexpr int kBlock = 1024;

  // DOSBox's processor runs `cycles` instructions a millisecond
  // (cycles=fixed), 20,000 unless a test asks for a slower machine.
  explicit Session(const Card& card = Card(), int cycles = 20000);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::filesystem::path& drive_c() const { return drive_c_; }
  // Puts a file on drive C: (a DOS 8.3 name).
  void put(const std::string& dos_name, const std::string& bytes);
  // Puts one of the shipped examples on drive C: under its own name.
  void put_example(const std::string& name);

  // Adds a run of `KORVUN tail` to the batch, `keys` typed before it
  // (KEYS.COM; '~' is Esc), the screen dumped after it, and the memory too
  // with `memory`. Returns the run's number.
  int korvun(const std::string& tail, const std::string& keys = "", bool memory = false);
  // The same for a run that plays until Esc: Esc is pressed `bios_ticks`
  // ticks of the BIOS time of day into it (ESCAT.COM, which stays resident
  // for the rest of the DOSBox run).
  int korvun_until_esc(const std::string& tail, int bios_ticks);
  // Starts TONE.COM's steady 8,008 Hz (kToneHz) on the speaker before the
  // runs that follow, the measure of the recording's own clock.
  void tone();
  static constexpr double kToneHz = 1193181.8 / 149;

  // Runs DOSBox on the batch. False (and the test fails) when it did not end
  // within `limit_s` seconds or left no screen behind.
  bool start(int limit_s);
  double seconds() const { return seconds_; }

  Screen screen(int run) const;
  // KORVUN's exit status was 0 (DOS's "if errorlevel 1" did not hold).
  bool status_zero(int run) const;
  std::vector<StackUse> stacks(int run) const;
  // The sound DOSBox made, interleaved 16-bit stereo frames at kRate.
  std::vector<int16_t> sound() const;
  std::string log() const;

 private:
  std::filesystem::path root_, drive_c_;
  Card card_;
  int cycles_;
  std::vector<std::string> batch_;
  int runs_ = 0;
  double seconds_ = 0;
};

}  // namespace dosbox
