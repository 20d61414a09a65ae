#include "host/cli/request_script.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include "host/cli/key_script.h"
#include "host/cli/nearest_names.h"
#include "korvun/korvun.h"

namespace host {
namespace {

constexpr size_t kMaxNameLength = 127;  // a DOS path, and then some

struct Half {
  const char* name;
  int reg;   // index in kRegisterNames
  int half;  // 1 low, 2 high
};
constexpr Half kHalves[] = {{"al", 0, 1}, {"bl", 1, 1}, {"bh", 1, 2}, {"cl", 2, 1},
                            {"ch", 2, 2}, {"dl", 3, 1}, {"dh", 3, 2}};
constexpr const char* kSegments[] = {"dx", "ds", "es"};
constexpr const char* kOffsets[] = {"di", "si", "bx"};
// Words that stand for dx:di.
constexpr const char* kAddressWords[] = {"image", "name", "buffer"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A word of the script as an error shows it: its first kMostQuotedBytes
// (not cutting a UTF-8 character), then "..." if there is more. (What the
// terminal could act on is escaped where the error is said.)
std::string shown(std::string_view word) {
  size_t end = std::min(word.size(), kMostQuotedBytes);
  if (end < word.size())
    while (end > 0 && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
  return end < word.size() ? std::string(word.substr(0, end)) + "..." : std::string(word);
}

std::string quoted(std::string_view word) { return "'" + shown(word) + "'"; }

int register_index(std::string_view name) {
  for (int i = 0; i < int(std::size(kRegisterNames)); ++i)
    if (name == kRegisterNames[i]) return i;
  return -1;
}

template <size_t N>
bool one_of(std::string_view word, const char* const (&names)[N]) {
  for (const char* n : names)
    if (word == n) return true;
  return false;
}

// "12", "0x0C", "0Ch", "-1": a number within [-(most + 1) / 2, most].
std::optional<uint32_t> parse_number(std::string_view s, uint32_t most) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') negative = true, s.remove_prefix(1);
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16, s.remove_prefix(2);
  } else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H')) {
    base = 16, s.remove_suffix(1);
  }
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                      ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                      : -1;
    if (d < 0) return std::nullopt;
    v = v * uint32_t(base) + uint32_t(d);
  }
  if (negative) {
    if (v == 0 || v > (most + 1) / 2) return std::nullopt;
    return (most + 1 - v) & most;
  }
  if (v > most) return std::nullopt;
  return v;
}

// The words of a line: blanks separate them except inside double quotes; a
// '#' outside quotes ends the line. False if a quote is left open.
bool split(std::string_view line, std::vector<std::string>& words) {
  std::string word;
  bool quoted = false, in_word = false;
  for (char c : line) {
    if (quoted) {
      word += c;
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words.push_back(word), word.clear(), in_word = false;
      continue;
    }
    in_word = true;
    word += c;
    if (c == '"') quoted = true;
  }
  if (quoted) return false;
  if (in_word) words.push_back(word);
  return true;
}

// `"NAME"` as a DOS name: printable, no quote inside, not empty.
std::optional<std::string> quoted_name(std::string_view s, std::string& error) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
    error = "a file name is written in double quotes, as \"C:SONG.MID\"";
    return std::nullopt;
  }
  std::string name(s.substr(1, s.size() - 2));
  if (name.empty()) {
    error = "the file name is empty";
    return std::nullopt;
  }
  if (name.size() > kMaxNameLength) {
    error = "the file name is longer than " + std::to_string(kMaxNameLength) + " characters";
    return std::nullopt;
  }
  for (char c : name)
    if (c < 0x20 || c > 0x7E || c == '"') {
      error = "the file name holds a character DOS names cannot have";
      return std::nullopt;
    }
  return name;
}

class LineParser {
 public:
  LineParser(int number, const std::vector<std::string>& words) : words_(words) {
    line_.number = number;
    set_by_.fill(-1);
  }

  bool run(RequestLine& out, std::string& error) {
    size_t i = 0;
    const std::string& first = words_[0];
    if (first.find('.') != std::string::npos && (std::isdigit(static_cast<unsigned char>(first[0])) || first[0] == '.')) {
      if (!parse_emulated_seconds(first, line_.at)) return fail(error, quoted(first) + " is not a time in seconds");
      line_.timed = true;
      ++i;
      if (i == words_.size()) return fail(error, "a time and nothing to do at it");
    }
    const std::string command = lower(words_[i]);
    if (command == "wait") {
      if (i + 2 != words_.size()) return fail(error, "wait takes one number of seconds, as wait 2.5");
      if (!parse_emulated_seconds(words_[i + 1], line_.wait))
        return fail(error, quoted(words_[i + 1]) + " is not a number of seconds");
      line_.kind = RequestLine::Kind::kWait;
      out = line_;
      return true;
    }
    size_t end = words_.size();
    if (command == "until") {
      line_.kind = RequestLine::Kind::kUntil;
      ++i;
      size_t op = i;
      while (op < words_.size() && words_[op] != "==" && words_[op] != "!=") ++op;
      if (op == words_.size() || op + 2 != words_.size() || op == i)
        return fail(error, "until is written as until FUNCTION ARGUMENTS == NUMBER (or !=)");
      line_.until_equal = words_[op] == "==";
      const auto v = parse_number(words_[op + 1], 0xFFFF);
      if (!v) return fail(error, quoted(words_[op + 1]) + " is not a number from 0 to FFFFh");
      line_.until_value = uint16_t(*v);
      end = op;
    }
    if (i >= end) return fail(error, "no function to issue");
    if (!function(words_[i], line_.kind == RequestLine::Kind::kRequest, error)) return false;
    if (!line_.timed && std::isdigit(static_cast<unsigned char>(words_[i][0])) && i + 1 < end &&
        words_[i + 1].find('=') == std::string::npos)
      return fail(error, "a time is written with a decimal point, as " + words_[i] +
                             ".0; a number alone is a function");
    for (++i; i < end; ++i)
      if (!argument(words_[i], error)) return false;
    out = line_;
    return true;
  }

 private:
  // `first`: the word begins the line's work, where wait and until may
  // stand too.
  bool function(const std::string& word, bool first, std::string& error) {
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
      const auto n = parse_number(word, 0xFF);
      if (!n) {
        if (word.find('.') == std::string::npos && parse_number(word, 0xFFFFFFFF))
          return fail(error, "function " + word + " is beyond 255");
        return fail(error, quoted(word) + " is not a function number");
      }
      line_.function = int(*n);
      return true;
    }
    const int n = korvun::function_number(lower(word));
    if (n < 0) return fail(error, "no driver function is called " + quoted(word) + suggestion(word, first));
    line_.function = n;
    return true;
  }

  // What a name that is no function's may have meant.
  static std::string suggestion(const std::string& word, bool first) {
    std::vector<std::string> names;
    for (int n = 0; n <= korvun::kLastFunction; ++n)
      if (const char* name = korvun::function_name(n)) names.push_back(name);
    if (first) names.insert(names.end(), {"wait", "until"});
    const std::vector<std::string> near = nearest_names(word, names);
    if (near.empty()) return " (korvun --list-functions lists them)";
    return "; did you mean " + one_of_words(near) + "?";
  }

  // Each byte of a register is set once a line, so that no argument is lost
  // to a later one; only a half may follow its whole word (bx=1234h bl=0ABh).
  bool add(const RequestArgument& a, const std::string& target, std::string& error) {
    std::vector<int> bytes;  // register * 2 + 1 for the high byte
    const auto word = [&bytes](int reg) { bytes.insert(bytes.end(), {2 * reg, 2 * reg + 1}); };
    if (a.kind != RequestArgument::Kind::kNumber) word(a.reg), word(a.offset_reg);
    else if (a.half == 0) word(a.reg);
    else bytes.push_back(2 * a.reg + (a.half == 2));
    for (const int b : bytes) {
      const int by = set_by_[size_t(b)];
      if (by < 0) continue;
      const RequestArgument& earlier = line_.arguments[size_t(by)];
      if (a.kind == RequestArgument::Kind::kNumber && a.half != 0 && earlier.kind == RequestArgument::Kind::kNumber &&
          earlier.half == 0)
        continue;
      const std::string& was = targets_[size_t(by)];
      return fail(error, was == target ? target + " is given twice"
                                       : target + " is given after " + was + ", which it overwrites");
    }
    for (const int b : bytes) set_by_[size_t(b)] = int(line_.arguments.size());
    line_.arguments.push_back(a);
    targets_.push_back(target);
    return true;
  }

  bool argument(const std::string& word, std::string& error) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size())
      return fail(error, quoted(word) + " is no argument: write REGISTER=VALUE, as bx=0x1234");
    const std::string target = lower(word.substr(0, eq));
    const std::string value = word.substr(eq + 1);
    RequestArgument a;
    a.written = word;
    std::string seg = target, off;
    if (const size_t colon = target.find(':'); colon != std::string::npos)
      seg = target.substr(0, colon), off = target.substr(colon + 1);
    else if (one_of(target, kAddressWords))
      seg = "dx", off = "di";
    if (!off.empty()) {
      if (!one_of(seg, kSegments) || !one_of(off, kOffsets))
        return fail(error, quoted(target) + " is no register pair for an address (dx:di, ds:si, es:bx...)");
      a.reg = register_index(seg), a.offset_reg = register_index(off);
      if (!address(value, a, error)) return false;
      return add(a, target, error);
    }
    for (const Half& h : kHalves)
      if (target == h.name) {
        const auto v = parse_number(value, 0xFF);
        if (!v) return fail(error, quoted(value) + " is not a number for " + target + " (0 to FFh)");
        a.reg = h.reg, a.half = h.half, a.number = *v;
        return add(a, target, error);
      }
    if (target == "ah" || target == "ax") return fail(error, "ah holds the function number: set al alone");
    a.reg = register_index(target);
    if (a.reg <= 0) return fail(error, "no register is called " + quoted(word.substr(0, eq)));
    const auto v = parse_number(value, 0xFFFF);
    if (!v) return fail(error, quoted(value) + " is not a number for " + target + " (0 to FFFFh)");
    a.number = *v;
    return add(a, target, error);
  }

  bool address(const std::string& value, RequestArgument& a, std::string& error) {
    std::string why;
    if (!value.empty() && value[0] == '"') {
      const auto name = quoted_name(value, why);
      if (!name) return fail(error, why);
      a.kind = RequestArgument::Kind::kName, a.text = *name;
      return true;
    }
    const std::string v = lower(value);
    if (v.rfind("load(", 0) == 0 && v.back() == ')') {
      const auto name = quoted_name(value.substr(5, value.size() - 6), why);
      if (!name) return fail(error, why);
      a.kind = RequestArgument::Kind::kLoad, a.text = *name;
      return true;
    }
    if (v.rfind("alloc(", 0) == 0 && v.back() == ')') {
      const std::string bytes = v.substr(6, v.size() - 7);
      // A count: -1 would be the FFFFh of a register.
      const auto n = bytes.rfind('-', 0) == 0 ? std::nullopt : parse_number(bytes, 0xFFFF);
      if (!n || *n == 0) return fail(error, "alloc takes a number of bytes from 1 to 65535");
      a.kind = RequestArgument::Kind::kAlloc, a.number = *n;
      return true;
    }
    return fail(error, "an address is load(\"NAME\"), \"NAME\" or alloc(BYTES), not " + quoted(value));
  }

  bool fail(std::string& error, const std::string& message) {
    error = "line " + std::to_string(line_.number) + ": " + message;
    return false;
  }

  const std::vector<std::string>& words_;
  RequestLine line_;
  std::array<int, 2 * std::size(kRegisterNames)> set_by_;  // the argument that set each byte, or -1
  std::vector<std::string> targets_;  // each argument's register or pair, as written
};

// One line of the script: false (with `error`) if it is malformed; `doing`
// is whether it holds anything to do, and then `out` is what.
bool parse_line(int number, std::string_view text, bool& doing, RequestLine& out, std::string& error) {
  std::vector<std::string> words;
  if (!split(text, words)) {
    error = "line " + std::to_string(number) + ": a double quote is left open";
    return false;
  }
  doing = !words.empty();
  return !doing || LineParser(number, words).run(out, error);
}

}  // namespace

bool RequestLines::next(RequestLine& line) {
  while (at_ < text_.size()) {
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view text = text_.substr(at_, end - at_);
    at_ = end + 1;
    ++number_;
    bool doing = false;
    std::string error;
    if (parse_line(number_, text, doing, line, error) && doing) return true;
  }
  return false;
}

bool RequestScriptReader::fail(std::string error, bool too_long) {
  script_.error = std::move(error);
  script_.too_long = too_long;
  script_.text.clear();
  pending_.clear();
  return false;
}

void RequestScriptReader::line(std::string_view text) {
  ++number_;
  bool doing = false;
  RequestLine parsed;
  if (!parse_line(number_, text, doing, parsed, script_.error)) {
    fail(script_.error);
    return;
  }
  if (doing && parsed.timed) {
    if (last_time_ && parsed.at < *last_time_) {
      std::vector<std::string> words;
      split(text, words);
      fail("line " + std::to_string(number_) + ": " + shown(words[0]) + " is earlier than the time before it");
      return;
    }
    last_time_ = parsed.at;
  }
  // Past its first MiB, the text takes room for the most a script may hold
  // at once: grown by doubling, it would be copied and held twice a while.
  std::string& kept = script_.text;
  if (kept.size() + text.size() + 1 > kept.capacity() && kept.capacity() >= (size_t(1) << 20))
    kept.reserve(kMostScriptBytes + 1);
  if (doing) kept += text;
  kept += '\n';
}

bool RequestScriptReader::take(std::string_view bytes) {
  if (!script_.ok()) return false;
  const bool beyond = bytes.size() > kMostScriptBytes - taken_;
  if (beyond) bytes = bytes.substr(0, kMostScriptBytes - taken_);
  taken_ += bytes.size();
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (pending_.size() + part.size() > kMostLineBytes)
      return fail("line " + std::to_string(number_ + 1) + ": longer than " + std::to_string(kMostLineBytes) +
                      " bytes, the most a line of a script may be",
                  true);
    if (end == std::string_view::npos) {
      pending_ += part;
      break;
    }
    if (pending_.empty()) {
      line(part);
    } else {
      pending_ += part;
      line(pending_);
      pending_.clear();
    }
    if (!script_.ok()) return false;
    bytes.remove_prefix(end + 1);
  }
  if (beyond)
    return fail("longer than " + std::to_string(kMostScriptBytes >> 20) + " MiB (" + std::to_string(kMostScriptBytes) +
                    " bytes), the most a script may be",
                true);
  return true;
}

RequestScript RequestScriptReader::finish() {
  if (script_.ok() && !pending_.empty()) {
    line(pending_);
    pending_.clear();
  }
  return std::move(script_);
}

RequestScript parse_request_script(std::string_view text) {
  RequestScriptReader reader;
  reader.take(text);
  return reader.finish();
}

std::string function_label(int function) {
  const char* name = korvun::function_name(function);
  return name ? std::string(name) + "(" + std::to_string(function) + ")" : std::to_string(function);
}

}  // namespace host
