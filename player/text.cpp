// Small text routines of the command-line checks.
#include "player/text.h"

namespace {
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}  // namespace

int text_length(const char* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

void text_upper(char* s) {
  for (; *s; ++s) *s = upper(*s);
}

bool text_contains(const char* s, const char* needle) {
  for (; *s; ++s) {
    int i = 0;
    while (needle[i] && s[i] == needle[i]) ++i;
    if (!needle[i]) return true;
  }
  return needle[0] == '\0';
}

bool text_equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  return *a == *b;
}

bool text_copy(char* to, size_t size, const char* from) {
  size_t n = size_t(text_length(from));
  if (n + 1 > size) return false;
  for (size_t i = 0; i <= n; ++i) to[i] = from[i];
  return true;
}

void text_copy_far(char* to, size_t size, FarAddr from) {
  size_t n = 0;
  for (; n + 1 < size; ++n) {
    const char c = char(far_read8(far_advance(from, uint32_t(n))));
    if (c == '\0') break;
    to[n] = c;
  }
  to[n] = '\0';
}
