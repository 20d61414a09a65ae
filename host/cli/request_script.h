// The script of `korvun --requests SCRIPT`: driver requests at emulated
// times, one a line, read and checked whole before anything runs.
//
//   # comment (to the end of any line)
//   0.0   sb_detect                      TIME FUNCTION ARGUMENTS...
//   0.0   drv_set_mode al=0x10
//   0.1   seq_play_midi image=load("C:DEMO.MID")
//         seq_is_playing                 no time: right after the line before
//   wait  2.5                            the next line runs 2.5 s later
//   until seq_is_playing == 0            the request again every 10 ms until AX is 0
//
// - TIME is emulated seconds since the run began (the driver is installed
//   first, which takes its few milliseconds), written with a
//   decimal point (0.0, 12.5) so that it is never taken for a function
//   number; times never go back from one line to the next.
// - FUNCTION is a driver function's name (seq_play_midi) or number (12, 0Ch,
//   0x0C; any 0 to 255). It goes in AH.
// - ARGUMENTS set registers: al, bl, bh, cl, ch, dl, dh (0 to FFh), bx, cx,
//   dx, si, di, bp, ds, es (0 to FFFFh; -1 is FFFFh), each =NUMBER, the
//   number decimal, 0x hex or hex ending in h (0Ch). A far address goes in a
//   pair SEG:OFF (SEG one of dx, ds, es; OFF one of di, si, bx), or in
//   image, name or buffer, which all stand for dx:di, as
//     load("C:NAME.EXT")  the file read into a new block as the loaders do
//     "C:NAME.EXT"        the name itself, NUL-terminated
//     alloc(N)            a new zeroed block of N bytes (1 to 65535)
//   Registers not set are 0. File names are DOS names on the mounted drives.
// - `until FUNCTION ARGUMENTS == NUMBER` (or `!=`) issues the request every
//   kPollSeconds until its AX compares so; its arguments are made once.
//
// A script is read a piece at a time and each line checked as it ends, so a
// malformed line stops the reading there. It holds kMostScriptBytes at the
// most, and a line kMostLineBytes (without its newline): what goes past
// either is refused, having taken no more memory than that, even from an
// endless pipe. What a good script keeps is its text, and the runner has
// each line parsed again as it comes to it, so the memory it takes is the
// script's own size whatever its lines hold. An error quotes at most
// kMostQuotedBytes of a word, then "...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"

namespace host {

constexpr pc::Ticks kPollTicks = pc::ticks_from_ms(10);

// One register or register pair set by a request's argument.
struct RequestArgument {
  enum class Kind { kNumber, kLoad, kName, kAlloc };
  Kind kind = Kind::kNumber;
  // The register (its index in kRegisterNames), or for an address the
  // segment's and the offset's.
  int reg = 0, offset_reg = 0;
  // 8-bit half of a word register: 0 whole, 1 low, 2 high.
  int half = 0;
  uint32_t number = 0;  // kNumber: the value; kAlloc: the bytes
  std::string text;     // kLoad, kName: the DOS name
  std::string written;  // the argument as the script has it
};

// The word registers arguments may set, in this order.
constexpr const char* kRegisterNames[] = {"ax", "bx", "cx", "dx", "si", "di", "bp", "ds", "es"};

struct RequestLine {
  enum class Kind { kRequest, kWait, kUntil };
  int number = 0;  // the line's number in the script, from 1
  Kind kind = Kind::kRequest;
  bool timed = false;
  pc::Ticks at = 0;  // when `timed`
  pc::Ticks wait = 0;
  int function = 0;  // AH
  std::vector<RequestArgument> arguments;
  bool until_equal = true;
  uint16_t until_value = 0;
};

constexpr size_t kMostScriptBytes = size_t(16) << 20;
constexpr size_t kMostLineBytes = 4096;
constexpr size_t kMostQuotedBytes = 40;

struct RequestScript {
  // The script's lines that do something, each where it stands (its line
  // number the count of newlines before it), the others left empty.
  std::string text;
  std::string error;  // "line N: ..." or the limit passed; empty when the script is good
  bool too_long = false;  // refused for its size, not its words
  bool ok() const { return error.empty(); }
};

// The lines of a good script that do something, one after another.
class RequestLines {
 public:
  explicit RequestLines(const RequestScript& script) : text_(script.text) {}
  // The next line, false after the last.
  bool next(RequestLine& line);

 private:
  std::string_view text_;
  size_t at_ = 0;
  int number_ = 0;
};

// Reads a script as its bytes come.
class RequestScriptReader {
 public:
  // The next bytes of the script; false once it is refused (whatever
  // follows would change nothing).
  bool take(std::string_view bytes);
  // The script once all its bytes have been taken.
  RequestScript finish();

 private:
  void line(std::string_view text);
  bool fail(std::string error, bool too_long = false);

  RequestScript script_;
  std::string pending_;  // the line begun, not ended yet
  size_t taken_ = 0;
  int number_ = 0;
  std::optional<pc::Ticks> last_time_;
};

RequestScript parse_request_script(std::string_view text);

// How a request's function is printed: its name and number, "seq_play_midi(12)",
// or the number alone for one without a name.
std::string function_label(int function);

}  // namespace host
