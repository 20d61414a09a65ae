// korvun as a library: an emulated PC with the sound cards you choose, the
// korvun sound driver installed in it, its requests issued by number or
// through typed functions, emulated time advanced as you like, and the PC's
// sound taken as float samples, sent to the sound device or written to a file.
//
// A program builds one korvun::Machine, mounts host folders as DOS drives,
// installs the driver and issues requests, exactly as a DOS client does on
// interrupt 63h: AH holds the function number (1 to 78), AL, BX, DX:DI and
// the other registers its arguments, and AX (DX:AX for 32-bit results) comes
// back. Names and file images live in the PC's own memory and are passed by
// their far address (segment:offset). Nothing happens between calls: time
// moves only inside the Machine's functions, each request and each file
// access costing what it costs on an ISA machine, and advance() lets the
// timer play the music. Everything is deterministic: the same calls give the
// same sound, sample for sample.
//
// Example: DEMO.MID rendered into a WAV file (examples/api/play_midi.cpp).
//
//   #include <korvun/korvun.h>
//
//   korvun::Machine pc;                        // Sound Blaster Pro at 220h, IRQ 7
//   pc.mount("/home/me/music");                // drive C:, read-only
//   pc.sound_to_file("song.wav", 48000);
//   pc.install_driver();
//   pc.sb_detect();                            // finds the card and its mixer
//   pc.mix_set_master(15, 15);                 // the mixer starts low
//   pc.mix_set_fm(15, 15);
//   pc.seq_set_loop(0);                        // once through
//   korvun::Far song = pc.load_file("C:DEMO.MID");
//   if (song.null()) return 1;                 // missing or empty
//   pc.seq_play_midi(song);
//   while (pc.seq_is_playing() && pc.now() < 600) pc.advance(0.1);
//   pc.seq_stop();
//   pc.remove_driver();
//   pc.finish_sound();                         // drains, fades the end, closes the file
//
// Build against it with pkg-config (korvun-api.pc) or CMake
// (find_package(korvun) and the target korvun::api):
//
//   c++ -std=c++17 play.cpp $(pkg-config --cflags --libs korvun-api)
//
// Errors of the host side (a folder that is not there, a sound file that
// cannot be written, a SoundFont that cannot be loaded, a second Machine, a
// request before install_driver()) are thrown as korvun::Error. What the
// driver answers is never thrown: it is the result of the request.
//
// One Machine at a time: the driver's code is bound to the PC it runs on, so
// a process has at most one Machine alive, used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvun {

// A host-side failure, with one line saying what went wrong.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The emulated machine had to stop: the driver's code did what no PC can
// (a far address outside the PC, a jump where there is no code, DOS ending
// the client from within a request, DOS's memory blocks overwritten...).
// The Machine is not usable after it: whatever would run the machine again
// throws the same Fault. Whatever bytes a client writes into the PC's
// memory, the driver's own data included, the worst a request can do is
// this.
class Fault : public Error {
 public:
  using Error::Error;
};

// The Sound Blaster card: none, the Sound Blaster 2.0 (DSP, no mixer), or the
// Sound Blaster Pro 2 (DSP and mixer). Its FM chip is MachineConfig::opl2.
enum class SoundBlaster { none, sb, pro };

// What is plugged into the game port at 201h (functions 41 to 44 read it):
// nothing, a stick moved by MachineConfig::joystick_script, or the host's own
// joystick or game controller (the first one SDL2 finds, read into the port
// every 5 ms of emulated time; none found, none plugged in).
enum class Joystick { none, script, host };

// What is plugged into the PC.
struct MachineConfig {
  SoundBlaster sound_blaster = SoundBlaster::pro;
  uint16_t sb_port = 0x220;  // 210h to 260h, or 280h
  int sb_irq = 7;            // 2, 3, 5, 7 or 10 (DMA channel 1)
  bool opl2 = true;          // an AdLib-compatible FM chip at 388h
  std::string opl2_core;     // the OPL2 emulator core (opl2_cores()); empty: the default one
  // The cards' analog stage: the low-pass after the DAC (Sound Blaster Pro
  // 3.2 kHz, second order, bypassed while the mixer's register 0Eh has bit
  // 5 set; Sound Blaster 2.0 4.8 kHz) and after the FM chip (8 kHz and
  // 12 kHz, first order; none on the FM chip alone), and the PC speaker's
  // cone (120 Hz to 4.5 kHz, second order each side). false: every chip's
  // samples reach the line output unfiltered.
  bool analog_filters = true;
  bool mpu401 = true;        // an MPU-401 MIDI interface at 330h
  // The General MIDI synthesiser on the MPU-401's MIDI OUT: its SoundFont
  // (must exist), or empty for default_soundfont() when it is installed and
  // nothing otherwise. With `midi_synth` false nothing is plugged in there.
  std::string soundfont;
  bool midi_synth = true;
  // The sound the Sound Blaster's input hears when the driver records
  // (function 60): a sound file in any format libsndfile reads, mixed to
  // mono and resampled to each rate the DSP samples at, heard from its start
  // at the first sample recorded; silence past its end. Streamed from the
  // file (a regular file: a pipe is refused), a few MiB whatever its length.
  // Empty: silence. Not heard without a Sound Blaster.
  std::string input_sound;
  Joystick joystick = Joystick::none;
  // For Joystick::script: the stick's moves at emulated seconds since the
  // PC was built, space-separated TIME:SETTINGS items such as
  // "0:x=0,y=0 1.5:x=1 2:b1=down 2.5:b1=up". SETTINGS are comma-separated
  // x=POS, y=POS (stick A, POS from -1, left or up, through 0 to 1),
  // x2=POS, y2=POS (stick B) and b1..b4=down|up (the port's buttons). Stick
  // A is plugged in from the start, centred, and stick B too when the
  // script moves it.
  std::string joystick_script;
};

// The OPL2 emulator cores this build has, the default first.
std::vector<std::string> opl2_cores();
// The names of the sound devices SDL2 offers for output, for
// Machine::sound_to_device(); throws Error when its audio cannot start.
std::vector<std::string> sound_devices();
// The SoundFont an empty MachineConfig::soundfont stands for.
std::string default_soundfont();

// A far address in the PC's memory: linear address seg * 16 + off.
struct Far {
  uint16_t seg = 0;
  uint16_t off = 0;
  bool null() const { return seg == 0 && off == 0; }
  uint32_t linear() const { return ((uint32_t(seg) << 4) + off) & 0xFFFFF; }
};

// A register image: what a request carries in, and what comes back.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  // DX:AX as one 32-bit value (the results of functions 23, 36 and 73).
  uint32_t dx_ax() const { return (uint32_t(dx) << 16) | ax; }
};

// The names of the driver's functions: function_name(23) is
// "file_open_sized"; nullptr for numbers that have no function (0, 39, 40
// and those above 78). function_number("seq_play_midi") is 12; -1 for a name
// that is no function's.
const char* function_name(int number);
int function_number(const std::string& name);
constexpr int kLastFunction = 78;

// What a driver function reads and gives back, for a reader (korvun
// --list-functions prints it):
// - `takes`: the registers it reads, as a request script sets them, each
//   REGISTER=WHAT, a far address as a pair ("al=channel dx:di=image"); empty
//   for none;
// - `gives`: what comes back ("AX: 1 while a sequence plays, else 0"); empty
//   for a function with no result, which leaves AX as the request carried it
//   (AH the function, AL its byte);
// - `result_in_dx`: DX is part of the result (DX:AX); otherwise DX comes
//   back as it went in.
// nullptr for numbers that have no function.
struct FunctionInfo {
  const char* name;
  const char* takes;
  const char* gives;
  bool result_in_dx;
};
const FunctionInfo* function_info(int number);

// One entry of the sample mixer's play list (function 78): a WAV or VOC
// image (or segment 0 and an XMS sample's number, from xms_load()) started
// on a channel at a pitch, as poly_play_wav() and poly_play_voc() start one.
struct PlayListEntry {
  Far image;
  bool voc = false;      // a VOC image; otherwise a WAV image
  uint16_t pitch = 440;  // 440 (or note 57): the sample's own rate
  uint8_t cell = 0;      // the channel, 0 to 7
};

// The sound taken so far, as a render tells it.
struct SoundStats {
  uint64_t frames = 0;    // stereo frames delivered
  float peak = 0;         // the largest magnitude, full scale 1
  uint64_t clipped = 0;   // samples beyond full scale (clipped in 16-bit outputs)
};

class Machine {
 public:
  // Builds the PC and loads the client program that issues the requests (its
  // static data and far heap live in conventional memory). Throws Error for
  // a SoundFont that cannot be loaded, an unknown OPL2 core, a port or IRQ
  // the card cannot have, an input sound that cannot be read, a joystick
  // script that is not one, or another Machine still alive.
  explicit Machine(const MachineConfig& config = MachineConfig());
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- Drives --------------------------------------------------------------
  // Mounts the host folder `folder` as a DOS drive: `drive` ('C' to 'Z'), or
  // the next free letter when 0 (C: first). The first drive mounted is the
  // current one. Read-only unless `writable`: a read-only drive refuses every
  // create, write and delete. DOS names never reach outside the folders
  // mounted. Returns the letter; throws Error if `folder` is no folder, the
  // letter is taken or none is left.
  char mount(const std::string& folder, bool writable = false, char drive = 0);
  // The host file that opening the DOS name `dos_name` reaches now, or empty
  // when it opens none (missing, a folder, a pattern, no valid name).
  std::string host_path(const std::string& dos_name) const;
  // The DOS name (such as SONG.MID, LONGNA~1.MID, or SUB\NAME.EXT for a
  // relative path with '/') under which the host file `host_name` of the
  // drive's folder is seen; empty if DOS cannot see it.
  std::string dos_name(char drive, const std::string& host_name) const;

  // --- The driver ----------------------------------------------------------
  // drv_install: hooks interrupts 63h and 08h, sets up the FM chip and the
  // 500 Hz tick. Requests may follow. A second call does nothing.
  void install_driver();
  // drv_remove: stops all output, restores the timer and the vectors, closes
  // the driver's file. Done by the destructor if still installed.
  void remove_driver();
  bool driver_installed() const;

  // Issues function `fn` with the registers of `in` (AH = fn, AL = the low
  // byte of in.ax) on interrupt 63h; returns the registers the driver left.
  // Any number may be issued; those without a function answer as the driver
  // does. Throws Error before install_driver().
  Registers request(uint8_t fn, const Registers& in);
  // The same with the binding's registers: AL, BX, DX and DI; the rest 0.
  Registers request(uint8_t fn, uint8_t al = 0, uint16_t bx = 0, uint16_t dx = 0, uint16_t di = 0);
  // The same with a far address in DX:DI.
  Registers request(uint8_t fn, uint8_t al, uint16_t bx, Far address);

  // --- Memory --------------------------------------------------------------
  // A block of `bytes` bytes of conventional memory from the program's far
  // heap (DOS memory), at offset 0 of its own segment. A null Far for 0
  // bytes, for more than one DOS block holds (FFFFh paragraphs, 1,048,560
  // bytes; so for a count gone negative, as (uint32_t)-1), or when DOS has
  // no room left for it.
  Far allocate(uint32_t bytes);
  // Gives a block of allocate(), place() or load_file() back.
  void release(Far block);
  // `size` bytes copied into a new block; throws Error when memory is full.
  Far place(const void* bytes, size_t size);
  // `text` and a NUL in a new block: a DOS file name such as "C:SONG.MID".
  Far place_text(const std::string& text);
  // Plain access to the PC's memory (no emulated time passes).
  void write(Far at, const void* bytes, size_t size);
  std::vector<uint8_t> read(Far at, size_t size) const;
  std::string read_text(Far at, size_t limit = 256) const;  // up to a NUL
  // The whole file named `dos_name` (at most its first 65,535 bytes) in a new
  // block, read through the driver as its loaders read (function 23 opens
  // and sizes it, 24 reads it; the file stays the driver's read source). A
  // null Far when it cannot be opened, is empty or memory is full. `size`,
  // if given, receives the file's size (-1 when it cannot be opened).
  Far load_file(const std::string& dos_name, int32_t* size = nullptr);

  // --- Time ----------------------------------------------------------------
  // Emulated seconds since the PC was built.
  double now() const;
  // Lets `seconds` of emulated time pass: the timer ticks, the sequencer
  // plays, DMA runs, the sound is made.
  void advance(double seconds);
  // Lets time pass until `seconds` (nothing if that is past).
  void run_until(double seconds);

  // --- Sound ---------------------------------------------------------------
  // Where the PC's line output goes from now on, mixed down to stereo at
  // `rate` Hz (8,000 to 192,000). Until one is chosen the sound is dropped.
  // Choosing one while another is in use finishes that one first.
  //
  // Kept for take_sound(): interleaved left, right floats, full scale 1,
  // not clipped.
  void sound_to_buffer(unsigned rate = 48000);
  // Appends the frames made since the last call to `out`; returns how many.
  // Frames not taken yet stay for it, whatever destination comes next.
  size_t take_sound(std::vector<float>& out);
  // A sound file in the format its extension names (.wav, .flac, .ogg,
  // .opus, .aiff, .rf64), 16-bit stereo. `most_seconds` bounds the render
  // when known (0: not known), so that a WAV never outgrows its sizes.
  // Throws Error if the file cannot be made (a format or rate refused
  // leaves an existing file untouched), or if a DOS program holds it open.
  // Until finish_sound() no DOS program reaches the file: opening, creating
  // or deleting it, under any name that leads to it, is access denied.
  void sound_to_file(const std::string& path, unsigned rate = 48000, double most_seconds = 0);
  // The sound device (SDL2): the system's default one, or with `device` the
  // one of that name or of which it is a unique part (sound_devices()).
  // Time advances no faster than the device plays: advance() waits while
  // more than 60 ms of sound is queued. Returns false, with `why` set, when
  // there is no device, or none of that name (the sound is then dropped).
  bool sound_to_device(unsigned rate = 48000, std::string* why = nullptr, const std::string& device = "");
  // Sends the rest (the resamplers drained, the last 5 ms faded to silence),
  // closes the file or waits for the device; after it, take_sound() gives
  // the last frames. Throws Error if the sound could not be written.
  void finish_sound();
  // Of the destination in use, or of the last one finished.
  SoundStats sound_stats() const;

  // --- MIDI ------------------------------------------------------------------
  // Keeps everything the MPU-401 sends on its cable from now on, for a
  // Standard MIDI File at `path` (format 0, one track, 960 ticks a quarter
  // at 120 quarters a minute, each message stamped with the emulated instant
  // its last byte crossed the cable, counted from the PC's power-on): what
  // `korvun --midi-out` writes. The file is made now, empty, and written at
  // finish_midi(); until then no DOS program reaches it. Throws Error
  // without an MPU-401 (MachineConfig::mpu401), if the file cannot be made,
  // if it is the sound file, a DOS program holds it open, or another MIDI
  // file is being kept.
  void midi_to_file(const std::string& path);
  // Writes the MIDI file, its track ending now, and closes it (nothing
  // without one). Throws Error if it cannot be written. The destructor
  // finishes it too.
  void finish_midi();

  // --- Typed requests (driver/binding's functions) ---------------------------
  // Results are the driver's: -1 for failure, 1 or 0 for status functions.
  // Image functions return -1 (0 for the sequencer's) for a null image and
  // issue nothing. Names are the far addresses of DOS names (place_text).
  int16_t sb_detect();                                 // 1: IRQ of the DSP, -1 if none
  void sb_set_config(uint16_t port);                   // 2
  void sb_shutdown();                                  // 4
  uint16_t sb_port();                                  // 55
  int16_t voc_play_file(Far name);                     // 5
  int16_t voc_play_mem(Far image);                     // 6
  void digi_stop();                                    // 7
  int16_t digi_is_playing();                           // 8
  int16_t wav_play_mem(Far image);                     // 58
  int16_t wav_play_file(Far name);                     // 59
  void digi_set_hook(uint16_t flag);                   // 62
  void clock_set(uint16_t milliseconds);               // 9
  void clock_reset();                                  // 10
  int16_t clock_expired();                             // 11
  int16_t seq_play_midi(Far image);                    // 12
  void seq_stop();                                     // 13
  int16_t seq_is_playing();                            // 14
  void seq_use_speaker(uint8_t channel);               // 22
  void seq_set_loop(uint16_t flag);                    // 29
  int16_t seq_play_cmf(Far image);                     // 30
  void seq_resume();                                   // 31
  uint16_t seq_beat();                                 // 45
  int16_t load_instrument_file(Far name, int16_t slot);  // 23, 24, then 15: 0, or -1
  int16_t load_bank_file(Far name);                    // an IBK through 57: 0, or -1
  void fm_note_on(uint8_t channel, uint8_t note, uint8_t velocity);  // 16
  void fm_note_off(uint8_t channel, uint8_t note);     // 17
  void fm_program(uint8_t channel, uint8_t program);   // 18
  int16_t fm_detect();                                 // 35
  void fm_channel_volume(uint8_t channel, uint8_t value);  // 77
  // 19: where sequenced music goes, as bits: 04h the FM chip (the driver
  // starts with 0Ch), 02h the PC-speaker melody, 10h alone MIDI out on the
  // MPU-401.
  void drv_set_mode(uint8_t mode);
  int16_t lib_open(Far name);                          // 20
  int32_t file_open_sized(Far name);                   // 23
  uint16_t file_read(Far buffer, uint16_t count);      // 24
  void spk_stop();                                     // 21
  int16_t spk_play_mem(Far image);                     // 27
  int16_t spk_is_playing();                            // 28
  int16_t spk_play_wav(Far image);                     // 64
  void spk_set_rate(uint16_t rate);                    // 67
  int16_t mix_set_master(uint8_t left, uint8_t right);  // 32: levels 0 to 15; -1 without a mixer
  int16_t mix_set_voice(uint8_t left, uint8_t right);   // 33
  int16_t mix_set_fm(uint8_t left, uint8_t right);      // 34
  int16_t mpu_reset();                                 // 56: 0, -1 on failure
  void joy_poll();                                     // 41
  uint16_t joy_x();                                    // 42
  uint16_t joy_y();                                    // 43
  uint16_t joy_buttons(uint8_t button);                // 44
  int16_t rec_start(Far name, uint16_t rate);          // 60
  int16_t rec_stop();                                  // 61
  int16_t raw_play_file(Far name, uint16_t rate, uint8_t pack);  // 63
  int16_t xms_alloc(uint16_t kilobytes);               // 72
  uint16_t xms_load(Far name);                         // 73: sample number, FFFFh on failure
  void drv_close();                                    // 4, then 37
  Far file_read_line(Far buffer, uint8_t maximum);     // 26: the buffer, or null for no line
  void digi_poll();                                    // 66
  void mix_set_mic(uint16_t level);                    // 74
  void mix_select_input(uint16_t selection);           // 75
  void mix_set_line(uint16_t level);                   // 76
  int16_t raw_pump();                                  // 69
  // The sample mixer: eight channels (cells) of WAV or VOC images, pitch
  // 440 (or note 57) a sample's own rate, below 128 a note, else Hz.
  void poly_set_volume(uint16_t channel, uint8_t volume);  // 49: 0 to 63
  void poly_start();                                   // 50
  int16_t poly_play_wav(Far image, uint8_t cell, uint16_t pitch);  // 51, then 53
  int16_t poly_play_voc(Far image, uint8_t cell, uint16_t pitch);  // 65, then 53
  void poly_set_pitch(uint8_t cell, uint16_t pitch);   // 53: a new step only
  uint16_t poly_status(uint8_t cell);                  // 54
  void poly_release(uint16_t cell);                    // 68
  void poly_kill(uint16_t cell);                       // 71
  void poly_close();                                   // 52
  // 78: the list placed in a new block of memory, with its end entry, and
  // started: its first entry's channel starts at once, and each next entry
  // when channel 0 ends (an entry for another channel starts that one, and
  // the list waits for channel 0 again). Returns the block, which must stay
  // until the list has played (then release() gives it back); throws Error
  // when memory is full.
  Far poly_play_list(const std::vector<PlayListEntry>& entries);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct MachineAccess;  // korvun's own command, which also looks at the PC
};

}  // namespace korvun
