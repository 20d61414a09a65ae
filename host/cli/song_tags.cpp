#include "host/cli/song_tags.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string_view>

#include "host/cli/cp437.h"

namespace host {
namespace {

// Only so much of a song file is looked at: MIDI and CMF files are small.
constexpr size_t kMostBytes = 4 << 20;
// The longest tag, in bytes of UTF-8: the strings of a WAV header stay well
// within the 4 KiB it may take beside the sound.
constexpr size_t kMostTagBytes = 512;

enum class Charset { kCp437, kMidiText };

// Windows-1252's characters at 80h..9Fh (0: none).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// `raw` as UTF-8 text, or empty where it is no text.
std::string text_of(std::string_view raw, Charset charset) {
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return {};
  }
  std::string text;
  if (charset == Charset::kMidiText && valid_utf8(raw)) {
    text = raw;
  } else {
    for (char ch : raw) {
      const auto c = static_cast<unsigned char>(ch);
      char32_t cp = c;
      if (c >= 0x80) cp = charset == Charset::kCp437 ? cp437_to_unicode(c) : c < 0xA0 ? kCp1252High[c - 0x80] : c;
      if (cp == 0) return {};
      append_utf8(text, cp);
    }
  }
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') lines += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n') lines += '\n';
  }
  const size_t first = lines.find_first_not_of(" \t\n"), last = lines.find_last_not_of(" \t\n");
  if (first == std::string::npos) return {};
  lines = lines.substr(first, last - first + 1);
  if (lines.size() > kMostTagBytes) {  // cut between two characters
    size_t cut = kMostTagBytes;
    while (cut > 0 && (static_cast<unsigned char>(lines[cut]) & 0xC0) == 0x80) --cut;
    lines.resize(cut);
  }
  const bool worded = std::any_of(lines.begin(), lines.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
  return worded ? lines : std::string();
}

unsigned le16(const std::vector<uint8_t>& b, size_t at) { return unsigned(b[at]) | unsigned(b[at + 1]) << 8; }
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A variable-length quantity at `at` (at most four bytes); false past `end`.
bool read_vlq(const std::vector<uint8_t>& b, size_t& at, size_t end, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    const uint8_t c = b[at++];
    value = value << 7 | (c & 0x7F);
    if (!(c & 0x80)) return true;
  }
  return false;
}

// Walks the events of a track from `at` to `end`, handing each meta event's
// type and bytes to `meta`; returns where the track ends: just past its
// end-of-track event, or `end` where it has none or holds bytes no track
// has (data without a status).
template <typename Meta>
size_t walk_track(const std::vector<uint8_t>& b, size_t at, size_t end, Meta&& meta) {
  uint8_t running = 0;
  uint32_t value;
  while (at < end) {
    if (!read_vlq(b, at, end, value) || at >= end) break;  // the delta time
    const uint8_t status = b[at];
    if (status == 0xFF) {
      if (at + 1 >= end) break;
      const uint8_t type = b[at + 1];
      at += 2;
      if (!read_vlq(b, at, end, value)) break;
      const size_t length = std::min<size_t>(value, end - at);
      if (type == 0x2F) return at + length;
      meta(type, std::string_view(reinterpret_cast<const char*>(b.data() + at), length));
      at += length;
    } else if (status == 0xF0 || status == 0xF7) {
      ++at;
      if (!read_vlq(b, at, end, value)) break;
      at += value;
      running = 0;
    } else {
      if (status & 0x80) {
        running = status;
        ++at;
      } else if (!running) {
        break;
      }
      at += (running & 0xF0) == 0xC0 || (running & 0xF0) == 0xD0 ? 1 : 2;
    }
  }
  return end;
}

// The CMF header's fields, 40 bytes.
constexpr size_t kCmfHeader = 0x28;

SoundTags cmf_tags(const std::vector<uint8_t>& b) {
  SoundTags tags;
  if (b.size() < kCmfHeader) return tags;
  const size_t instruments = le16(b, 6), music = le16(b, 8), count = le16(b, 0x24);
  // The music block runs to its end-of-track event (the file's end without one).
  const size_t music_end = music < b.size() ? walk_track(b, music, b.size(), [](uint8_t, std::string_view) {}) : music;
  // The string at `offset`, if it lies where a string can.
  const auto string_at = [&](size_t offset) -> std::string {
    if (offset < kCmfHeader || offset >= b.size() || (offset >= music && offset < music_end)) return {};
    if (offset >= instruments && offset < instruments + 16 * count) return {};
    const auto* start = b.data() + offset;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, b.size() - offset));
    if (!nul) return {};
    return text_of(std::string_view(reinterpret_cast<const char*>(start), size_t(nul - start)), Charset::kCp437);
  };
  tags.title = string_at(le16(b, 0x0E));
  tags.artist = string_at(le16(b, 0x10));
  tags.comment = string_at(le16(b, 0x12));
  return tags;
}

SoundTags midi_tags(const std::vector<uint8_t>& b) {
  SoundTags tags;
  if (b.size() < 14) return tags;
  // The first track chunk, past the header and any chunk of another kind.
  size_t at = 8 + size_t(be32(b, 4));
  while (at + 8 <= b.size() && std::memcmp(b.data() + at, "MTrk", 4) != 0) at += 8 + size_t(be32(b, at + 4));
  if (at + 8 > b.size()) return tags;
  const size_t end = std::min(b.size(), at + 8 + size_t(be32(b, at + 4)));
  bool named = false, copyrighted = false;
  walk_track(b, at + 8, end, [&](uint8_t type, std::string_view data) {
    if (type == 0x03 && !named) tags.title = text_of(data, Charset::kMidiText), named = true;
    if (type == 0x02 && !copyrighted) tags.copyright = text_of(data, Charset::kMidiText), copyrighted = true;
  });
  return tags;
}

}  // namespace

SoundTags song_tags(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "CTMF", 4) == 0) return cmf_tags(bytes);
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0) return midi_tags(bytes);
  return {};
}

SoundTags song_tags(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4) || (std::memcmp(magic, "CTMF", 4) != 0 && std::memcmp(magic, "MThd", 4) != 0)) continue;
    // As much as the file holds, up to the limit (not a buffer of the whole
    // limit, 4 MiB to clear for a song of a few kilobytes).
    std::vector<uint8_t> bytes(magic, magic + 4);
    char chunk[64 * 1024];
    while (bytes.size() < kMostBytes) {
      in.read(chunk, std::streamsize(std::min(sizeof chunk, kMostBytes - bytes.size())));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return song_tags(bytes);
  }
  return {};
}

}  // namespace host
