#include "pc/dos/drives.h"

#include <sys/stat.h>

#include <filesystem>

namespace pc::dos {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool Drives::mount(int drive, const std::string& folder, const std::string& label, bool writable) {
  if (drive < kFirstMountable || drive >= kCount) return false;
  std::optional<std::string> real = real_path(folder);
  struct stat st;
  if (!real || ::stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  bool first = true;
  for (const Drive& d : drives_)
    if (!d.real.empty()) first = false;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return false;
  Drive& d = drives_[drive];
  d.folder = absolute.string();  // as named: replacing a link on the way later is noticed
  d.real = *real;
  d.writable = writable;
  d.room = kNoLimit;
  d.label.clear();
  for (char c : label) {
    if (d.label.size() == 11) break;
    d.label += char(dos_upper(uint8_t(c)));
  }
  d.current_dir.clear();
  if (first) current_ = drive;
  return true;
}

int Drives::next_free() const {
  for (int d = kFirstMountable; d < kCount; ++d)
    if (!mounted(d)) return d;
  return -1;
}

std::string Drives::current_dir_text(int drive) const {
  std::string s;
  for (const FcbName& n : drives_[drive].current_dir) {
    if (!s.empty()) s += '\\';
    s += n.packed();
  }
  return s;
}

Error Drives::parse(std::string_view text, bool wildcards, Path* out) const {
  if (text.empty() || text.size() > kMaxInput) return kPathNotFound;
  int drive = current_;
  size_t i = 0;
  if (text.size() >= 2 && text[1] == ':') {
    const uint8_t letter = dos_upper(uint8_t(text[0]));
    if (letter < 'A' || letter > 'Z') return kPathNotFound;
    drive = letter - 'A';
    i = 2;
  }
  if (!mounted(drive)) return kInvalidDrive;
  Path p;
  p.drive = drive;
  if (i < text.size() && is_separator(text[i]))
    ++i;
  else
    p.parts = drives_[drive].current_dir;

  // Split the rest into components; a separator at the end means the path
  // names a folder, so no component of it is a pattern.
  std::vector<std::string_view> components;
  size_t start = i;
  for (; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (i > start) components.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const bool ends_at_folder = !text.empty() && is_separator(text.back());
  for (size_t k = 0; k < components.size(); ++k) {
    const bool last = k + 1 == components.size() && !ends_at_folder;
    std::optional<FcbName> name = parse_component(components[k], wildcards && last);
    if (!name) return kPathNotFound;
    if (*name == FcbName::dot()) continue;
    if (*name == FcbName::dot_dot()) {
      if (p.parts.empty()) return kPathNotFound;  // nothing lies above the root
      p.parts.pop_back();
      continue;
    }
    p.parts.push_back(*name);
  }
  if (text_of(p).size() > kMaxPath) return kPathNotFound;
  *out = std::move(p);
  return kOk;
}

std::string Drives::text_of(const Path& p) const {
  std::string s(1, char('A' + p.drive));
  s += ":\\";
  for (size_t k = 0; k < p.parts.size(); ++k) {
    if (k) s += '\\';
    s += p.parts[k].packed();
  }
  return s;
}

std::vector<HostEntry> Drives::list(int drive, const std::string& folder_real) const {
  return list_directory(folder_real, drives_[drive].real, &aliases_);
}

std::optional<HostEntry> Drives::find(int drive, const std::string& folder_real, const FcbName& name) const {
  for (HostEntry& e : list(drive, folder_real))
    if (e.name == name) return std::move(e);
  return std::nullopt;
}

Error Drives::locate(const Path& p, Target* out) const {
  std::optional<std::string> folder = verified(p.drive, drives_[p.drive].real);
  if (!folder) return kPathNotFound;
  Target t;
  const size_t folders = p.parts.empty() ? 0 : p.parts.size() - 1;
  for (size_t k = 0; k < folders; ++k) {
    std::optional<HostEntry> e = find(p.drive, *folder, p.parts[k]);
    if (!e || !e->is_directory()) return kPathNotFound;
    folder = verified(p.drive, e->real_path);
    if (!folder) return kPathNotFound;
  }
  t.folder_real = *folder;
  if (p.parts.empty())
    t.is_root = true;
  else
    t.entry = find(p.drive, *folder, p.parts.back());
  *out = std::move(t);
  return kOk;
}

Error Drives::folder(const Path& p, std::string* real) const {
  Target t;
  if (Error e = locate(p, &t)) return e;
  if (t.is_root) {
    *real = t.folder_real;
    return kOk;
  }
  if (!t.entry || !t.entry->is_directory()) return kPathNotFound;
  std::optional<std::string> v = verified(p.drive, t.entry->real_path);
  if (!v) return kPathNotFound;
  *real = *v;
  return kOk;
}

Error Drives::change_dir(const Path& p) {
  std::string real;
  if (Error e = folder(p, &real)) return e;
  std::string text;
  for (const FcbName& n : p.parts) text += (text.empty() ? "" : "\\") + n.packed();
  if (text.size() > kMaxCurrentDir) return kPathNotFound;
  drives_[p.drive].current_dir = p.parts;
  return kOk;
}

std::optional<std::string> Drives::verified(int drive, const std::string& host_path) const {
  if (!mounted(drive)) return std::nullopt;
  const Drive& d = drives_[drive];
  std::optional<std::string> root = real_path(d.folder);
  if (!root || *root != d.real) return std::nullopt;  // the mounted folder moved away
  std::optional<std::string> real = real_path(host_path);
  if (!real || !path_inside(*real, d.real)) return std::nullopt;
  return real;
}

std::string Drives::dos_path_of(int drive, std::string_view relative) const {
  if (!mounted(drive)) return {};
  std::string folder = drives_[drive].real;
  std::string out;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view component = relative.substr(start, end - start);
    const bool last = end == relative.size();
    start = end + 1;
    if (component.empty() || component == ".") {
      if (last) break;
      continue;
    }
    const HostEntry* found = nullptr;
    std::vector<HostEntry> entries = list(drive, folder);
    for (const HostEntry& e : entries)
      if (e.host_name == component) found = &e;
    if (!found || (!last && !found->is_directory())) return {};
    if (!out.empty()) out += '\\';
    out += found->name.packed();
    folder = found->real_path;
    if (last) break;
  }
  return out;
}

}  // namespace pc::dos
