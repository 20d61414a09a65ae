#include "pc/dos/dos_names.h"

namespace pc::dos {

namespace {

constexpr std::string_view kNamePunctuation = "!#$%&'()-@^_`{}~";

void put_part(FcbName& n, int at, int width, std::string_view text) {
  for (int i = 0; i < width && i < int(text.size()); ++i) n.c[at + i] = char(dos_upper(uint8_t(text[i])));
}

std::string trimmed(const char* p, int width) {
  int n = width;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(p, n);
}

}  // namespace

bool same_name_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (dos_upper(uint8_t(a[i])) != dos_upper(uint8_t(b[i]))) return false;
  return true;
}

FcbName::FcbName(std::string_view name, std::string_view ext) {
  c.fill(' ');
  put_part(*this, 0, 8, name);
  put_part(*this, 8, 3, ext);
}

std::string FcbName::packed() const {
  std::string name = trimmed(c.data(), 8);
  std::string ext = trimmed(c.data() + 8, 3);
  return ext.empty() ? name : name + "." + ext;
}

bool FcbName::has_wildcards() const {
  for (char ch : c)
    if (ch == '?') return true;
  return false;
}

bool is_name_char(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && kNamePunctuation.find(char(c)) != std::string_view::npos;
}

std::optional<FcbName> parse_component(std::string_view text, bool wildcards) {
  if (text == ".") return FcbName::dot();
  if (text == "..") return FcbName::dot_dot();
  FcbName out;
  int part_start = 0, part_width = 8, filled = 0;  // the part being read
  bool in_ext = false, star = false;
  int name_length = 0;
  for (char raw : text) {
    const uint8_t ch = dos_upper(uint8_t(raw));
    if (ch == '.') {
      if (in_ext) return std::nullopt;  // a second dot
      in_ext = true;
      star = false;
      part_start = 8, part_width = 3, filled = 0;
      continue;
    }
    if (ch == '*' || ch == '?') {
      if (!wildcards) return std::nullopt;
    } else if (!is_name_char(ch)) {
      return std::nullopt;
    }
    if (!in_ext) ++name_length;
    if (star) continue;  // the part is already full of '?'
    if (ch == '*') {
      for (; filled < part_width; ++filled) out.c[part_start + filled] = '?';
      star = true;
      continue;
    }
    if (filled < part_width) out.c[part_start + filled++] = char(ch);  // beyond the width: cut
  }
  if (name_length == 0) return std::nullopt;
  return out;
}

std::optional<FcbName> exact_name(std::string_view host_name) {
  const size_t dot = host_name.find('.');
  const std::string_view name = host_name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : host_name.substr(dot + 1);
  if (name.empty() || name.size() > 8 || ext.size() > 3) return std::nullopt;
  if (dot != std::string_view::npos && ext.empty()) return std::nullopt;  // "NAME." is no host name DOS could make
  for (char ch : name)
    if (!is_name_char(uint8_t(ch))) return std::nullopt;
  for (char ch : ext)
    if (!is_name_char(uint8_t(ch))) return std::nullopt;
  return FcbName(name, ext);
}

AliasStem alias_stem(std::string_view host_name) {
  std::string name;
  for (char ch : host_name)
    if (ch != ' ') name += ch;
  size_t lead = 0;
  while (lead < name.size() && name[lead] == '.') ++lead;
  name.erase(0, lead);
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  auto clean = [](const std::string& s, size_t width) {
    std::string out;
    for (char ch : s) {
      if (out.size() == width) break;
      if (ch == '.') continue;
      const uint8_t u = dos_upper(uint8_t(ch));
      out += is_name_char(u) ? char(u) : '_';
    }
    return out;
  };
  AliasStem stem{clean(base, 6), clean(ext, 3)};
  if (stem.base.empty()) stem.base = "_";
  return stem;
}

FcbName alias_name(const AliasStem& stem, unsigned number) {
  const std::string tail = "~" + std::to_string(number);
  const size_t keep = tail.size() >= 8 ? 0 : 8 - tail.size();
  return FcbName(stem.base.substr(0, keep) + tail, stem.ext);
}

bool fcb_matches(const FcbName& pattern, const FcbName& name) {
  for (size_t i = 0; i < pattern.c.size(); ++i)
    if (pattern.c[i] != '?' && pattern.c[i] != name.c[i]) return false;
  return true;
}

}  // namespace pc::dos
