// DOS file names: the 8.3 form in which a directory entry holds a name (8
// characters of name, 3 of extension, blank-padded, upper case), the way DOS
// reads one component of a path into that form (cutting over-long parts), the
// FCB wildcard match of find-first, and the aliases under which host names
// that are no 8.3 names are seen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::dos {

struct FcbName {
  std::array<char, 11> c;

  FcbName() { c.fill(' '); }
  // From a name part of at most 8 characters and an extension of at most 3.
  FcbName(std::string_view name, std::string_view ext);
  static FcbName dot() { return FcbName(".", ""); }
  static FcbName dot_dot() { return FcbName("..", ""); }

  bool operator==(const FcbName&) const = default;
  bool operator<(const FcbName& o) const { return c < o.c; }
  // "NAME.EXT", "NAME" without an extension, "." and "..".
  std::string packed() const;
  bool has_wildcards() const;
  bool is_dot_entry() const { return c[0] == '.'; }
};

// The characters a DOS name may hold, besides the dot between its parts:
// letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~. Names here are ASCII.
bool is_name_char(uint8_t c);
inline uint8_t dos_upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }
// Whether two host names are the same name to DOS, which ignores case.
bool same_name_any_case(std::string_view a, std::string_view b);

// One component of a DOS path as DOS reads it: upper-cased, the name cut to
// 8 characters and the extension to 3 ("LONGFILENAME.MIDI" is LONGFILE.MID).
// With `wildcards`, '?' stands for one character and '*' fills the rest of
// its part with '?'. "." and ".." come back as the dot entries. Nothing for a
// component that DOS refuses: an empty name, a second dot, a character that
// no name may hold, or a wildcard where none is allowed.
std::optional<FcbName> parse_component(std::string_view text, bool wildcards);

// The host name read as a DOS name when it is exactly a valid 8.3 name, in
// any case ("Song.mid" is SONG.MID); nothing when it needs an alias.
std::optional<FcbName> exact_name(std::string_view host_name);

// The alias of a host name that is no 8.3 name: up to six characters of its
// base and three of its last extension, blanks and leading dots dropped,
// other dots removed, characters no name may hold turned into '_'; then
// "~N" ("Long Name.midi" is LONGNA~1.MID).
struct AliasStem {
  std::string base;  // 1 to 6 characters
  std::string ext;   // 0 to 3 characters
};
AliasStem alias_stem(std::string_view host_name);
FcbName alias_name(const AliasStem& stem, unsigned number);

// The FCB match of find-first: '?' in the pattern matches any character,
// blank padding included; every other character must be equal.
bool fcb_matches(const FcbName& pattern, const FcbName& name);

}  // namespace pc::dos
