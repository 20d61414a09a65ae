#include "host/cli/messages.h"

#include <cstdint>
#include <cstdio>

namespace host {
namespace {

void escape(std::string& out, uint8_t byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The length of the UTF-8 character at text[i] and its code point, or 0 if
// the bytes there are no well-formed character (overlong, surrogate, cut).
size_t utf8_character(std::string_view text, size_t i, char32_t& code) {
  const uint8_t lead = uint8_t(text[i]);
  size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const uint8_t b = uint8_t(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = uint8_t(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) escape(out, b);
      else out += char(b);
      ++i;
      continue;
    }
    char32_t code = 0;
    const size_t length = utf8_character(text, i, code);
    if (length == 0 || code <= 0x9F) {  // not UTF-8, or a C1 control such as CSI
      for (size_t k = 0; k < (length ? length : 1); ++k) escape(out, uint8_t(text[i + k]));
      i += length ? length : 1;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

void say(std::string_view message) {
  const std::string line = "korvun: " + printable(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string unheard_input_note(std::string_view path) {
  return "the input sound '" + std::string(path) + "' is not heard: the machine has no Sound Blaster to record it";
}

std::string no_sound_device_note(std::string_view why) {
  return "no sound device (" + std::string(why) +
         "), so nothing will be heard; use --output FILE to render the sound into a file";
}

}  // namespace host
