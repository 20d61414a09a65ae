// The runtime's start-up and exit: the command tail becomes argc/argv, the
// break interrupt is taken over so that Ctrl-C and Ctrl-Break never end the
// program through DOS behind the sound driver's back, the console attribute is
// read from the screen, the program's main routine runs, and its result is
// the DOS exit status.
#include "driver/core/machine.h"
#include "runtime/runtime_data.h"

namespace {

constexpr uint8_t BREAK_VECTOR = 0x23;
constexpr uint16_t TAIL_LENGTH_OFFSET = 0x80;
constexpr uint16_t TAIL_TEXT_OFFSET = 0x81;
constexpr uint8_t TAIL_END = 0x0D;

// DOS calls int 23h when it sees a break. Returning from the handler (iret,
// carry clear) tells DOS to carry on with the service it was running, so the
// break is ignored.
void break_handler(Regs& r) { r.flags = uint16_t(r.flags & ~FLAG_CARRY); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void set_break_vector(FarAddr handler) {
  uint16_t flags = cpu_flags();
  cpu_cli();
  vector_set(BREAK_VECTOR, handler);
  cpu_set_flags(flags);
}

}  // namespace

void rt_hook_break() {
  RuntimeData& rt = rt_data();
  FarAddr ours = routine_address(&break_handler);
  FarAddr current = vector_get(BREAK_VECTOR);
  if (current.seg == ours.seg && current.off == ours.off) return;  // already ours: keep what was saved
  rt.saved_break_vector = current;
  set_break_vector(ours);
  rt.break_hooked = 1;
}

void rt_unhook_break() {
  RuntimeData& rt = rt_data();
  if (rt.break_hooked != 1) return;
  set_break_vector(rt.saved_break_vector);
  rt.break_hooked = 0;
}

void rt_split_command_tail(uint16_t psp_segment) {
  RuntimeData& rt = rt_data();
  const char name[] = "KORVUN";
  for (int i = 0; i < int(sizeof name); ++i) rt.program_name[i] = name[i];
  rt.argc = 0;
  rt.argv[rt.argc++] = rt.program_name;

  int length = far_read8(FarAddr{TAIL_LENGTH_OFFSET, psp_segment});
  if (length > RT_TAIL_BYTES) length = RT_TAIL_BYTES;
  int out = 0;
  bool in_word = false;
  for (int i = 0; i < length; ++i) {
    char c = char(far_read8(FarAddr{uint16_t(TAIL_TEXT_OFFSET + i), psp_segment}));
    if (c == char(TAIL_END) || c == '\0') break;
    if (is_blank(c)) {
      if (in_word) rt.words[out++] = '\0';
      in_word = false;
      continue;
    }
    if (!in_word) {
      rt.argv[rt.argc++] = &rt.words[out];
      in_word = true;
    }
    rt.words[out++] = c;
  }
  rt.words[out] = '\0';  // out <= length <= RT_TAIL_BYTES: the buffer holds it
  rt.argv[rt.argc] = nullptr;
}

void rt_console_init() {
  Regs r{};
  r.ax = reg_make(0x08, 0);  // read character and attribute at the cursor, page 0
  soft_int(0x10, r);
  uint8_t attribute = reg_hi(r.ax);
  rt_data().text_attribute = attribute != 0 ? attribute : RT_DEFAULT_ATTRIBUTE;
}

void rt_start(Regs& r) {
  RuntimeData& rt = rt_data();
  rt.psp_segment = r.ds;
  rt.print_length = 0;
  rt.break_hooked = 0;
  rt_split_command_tail(rt.psp_segment);
  rt_hook_break();
  rt_console_init();
  int status = program_main(rt.argc, rt.argv);
  rt_exit(status);
}

void rt_exit(int status) {
  rt_unhook_break();
  dos_exit(uint8_t(status));
}
