// The runtime's console: clear screen, text colour and formatted output on the
// BIOS text screen (int 10h), and the keyboard through DOS (int 21h).
//
// Output goes through the BIOS write-string service with the cursor moved, so
// CR, LF, BS and BEL act as motions: "\r" returns to the first column, "\n"
// goes down one line without returning, and the screen scrolls at the bottom.
#include <cstdarg>

#include "driver/core/machine.h"
#include "runtime/runtime_data.h"

namespace {

constexpr uint8_t VIDEO_INT = 0x10;
constexpr uint8_t LAST_ROW = 24;
constexpr uint8_t LAST_COLUMN = 79;

void flush_output() {
  RuntimeData& rt = rt_data();
  if (rt.print_length == 0) return;
  Regs r{};
  r.ax = reg_make(0x03, 0);  // cursor position of page 0 into DH:DL
  soft_int(VIDEO_INT, r);
  uint16_t position = r.dx;

  FarAddr text = far_addr(rt.print_buffer);
  Regs w{};
  w.ax = reg_make(0x13, 0x01);  // write string, attribute in BL, move the cursor
  w.bx = reg_make(0, rt.text_attribute);
  w.cx = rt.print_length;
  w.dx = position;
  w.es = text.seg;
  w.bp = text.off;
  soft_int(VIDEO_INT, w);
  rt.print_length = 0;
}

// Collects formatted text and counts it; a full buffer goes to the screen.
struct Output {
  int count = 0;
  void put(char c) {
    RuntimeData& rt = rt_data();
    // A full buffer goes out before the next character, whatever the count
    // says.
    if (rt.print_length >= RT_PRINT_BUFFER) flush_output();
    rt.print_buffer[rt.print_length++] = c;
    ++count;
  }
  void repeat(char c, int n) {
    for (int i = 0; i < n; ++i) put(c);
  }
};

struct Spec {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  int width = 0;
  int precision = -1;
};

// One field: sign or prefix, then zeros, then the digits or text, padded to
// the width on the left or (with '-') on the right.
void emit_field(Output& out, const Spec& spec, const char* sign, const char* body, int body_length,
                int zeros) {
  int sign_length = 0;
  while (sign[sign_length]) ++sign_length;
  int length = sign_length + zeros + body_length;
  int pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left && !spec.zero) out.repeat(' ', pad);
  for (int i = 0; i < sign_length; ++i) out.put(sign[i]);
  if (!spec.left && spec.zero) out.repeat('0', pad);
  out.repeat('0', zeros);
  for (int i = 0; i < body_length; ++i) out.put(body[i]);
  if (spec.left) out.repeat(' ', pad);
}

void emit_number(Output& out, Spec spec, uint32_t magnitude, bool negative, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[12];  // 32 bits in octal would need 11; decimal and hexadecimal fewer
  int n = 0;
  do {
    text[n++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (spec.precision == 0 && n == 1 && text[0] == '0') n = 0;  // "%.0d" of 0 prints nothing
  char body[12];
  for (int i = 0; i < n; ++i) body[i] = text[n - 1 - i];
  int zeros = spec.precision > n ? spec.precision - n : 0;
  if (spec.precision >= 0) spec.zero = false;  // a precision overrides the '0' flag, as in C
  const char* sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  emit_field(out, spec, sign, body, n, zeros);
}

int format(Output& out, const char* f, va_list args) {
  while (*f) {
    char c = *f++;
    if (c != '%') {
      out.put(c);
      continue;
    }
    Spec spec;
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.space = true;
      else break;
    }
    if (*f == '*') {
      spec.width = va_arg(args, int);
      if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
      }
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') spec.width = spec.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      ++f;
      spec.precision = 0;
      if (*f == '*') {
        spec.precision = va_arg(args, int);
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') spec.precision = spec.precision * 10 + (*f++ - '0');
      }
    }
    // 'l' takes a 32-bit argument (the target's long; int32_t or uint32_t in
    // the sources); without it the argument is the target's 16-bit int.
    bool wide = false;
    if (*f == 'l') {
      wide = true;
      ++f;
    }
    char conversion = *f;
    if (conversion == '\0') break;
    ++f;
    switch (conversion) {
      case 'd':
      case 'i': {
        int32_t v = wide ? va_arg(args, int32_t) : int16_t(va_arg(args, int));
        bool negative = v < 0;
        uint32_t magnitude = negative ? uint32_t(0) - uint32_t(v) : uint32_t(v);
        emit_number(out, spec, magnitude, negative, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint32_t v = wide ? va_arg(args, uint32_t) : uint16_t(va_arg(args, unsigned));
        spec.plus = spec.space = false;
        emit_number(out, spec, v, false, conversion == 'u' ? 10u : 16u, conversion == 'X');
        break;
      }
      case 'c': {
        char ch = char(va_arg(args, int));
        spec.zero = false;
        emit_field(out, spec, "", &ch, 1, 0);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        int n = 0;
        while (s[n] && (spec.precision < 0 || n < spec.precision)) ++n;
        spec.zero = false;
        emit_field(out, spec, "", s, n, 0);
        break;
      }
      case '%':
        out.put('%');
        break;
      default:  // not a conversion: shown as written
        out.put('%');
        out.put(conversion);
        break;
    }
  }
  return out.count;
}

}  // namespace

void rt_clrscr() {
  Regs r{};
  r.ax = reg_make(0x06, 0);  // scroll up, 0 lines: blank the window
  r.bx = reg_make(rt_data().text_attribute, 0);
  r.cx = reg_make(0, 0);
  r.dx = reg_make(LAST_ROW, LAST_COLUMN);
  soft_int(VIDEO_INT, r);
  Regs home{};
  home.ax = reg_make(0x02, 0);  // set cursor, page 0, row 0 column 0
  soft_int(VIDEO_INT, home);
}

void rt_textcolor(uint8_t colour) {
  RuntimeData& rt = rt_data();
  rt.text_attribute = uint8_t((rt.text_attribute & 0x70) | (colour & 0x8F));
}

int rt_printf(const char* format_text, ...) {
  rt_data().print_length = 0;
  Output out;
  va_list args;
  va_start(args, format_text);
  int count = format(out, format_text, args);
  va_end(args);
  flush_output();
  return count;
}

bool rt_kbhit() { return dos_key_waiting(); }

uint8_t rt_getch() { return dos_read_key(); }
