// The driver's functions by number, as data: what a request script and a
// library client call each, the registers it reads (as a script sets them)
// and what it gives back. Numbers without a function have no entry.

#include "korvun/korvun.h"

namespace korvun {
namespace {

constexpr bool kDxAx = true;  // the result is DX:AX

constexpr FunctionInfo kFunctions[kLastFunction + 1] = {
    {},  // 0
    {"sb_detect", "", "AX: the DSP's IRQ line (7, 5, 3, 2 or 10), FFFFh if none", false},  // 1
    {"sb_set_config", "bx=port", "", false},  // 2
    {"file_last_error", "", "AX: the file functions' last DOS error code, then 0", false},  // 3
    {"sb_shutdown", "", "", false},  // 4
    {"voc_play_file", "dx:di=name", "AX: 0, FFFFh if the file cannot be opened", false},  // 5
    {"voc_play_mem", "dx:di=image", "AX: 0", false},  // 6
    {"digi_stop", "", "", false},  // 7
    {"digi_is_playing", "", "AX: 1 while sampled sound plays, else 0", false},  // 8
    {"clock_set", "bx=milliseconds", "", false},  // 9
    {"clock_reset", "", "", false},  // 10
    {"clock_expired", "", "AX: 1 once the countdown has run out, else 0", false},  // 11
    {"seq_play_midi", "dx:di=image", "", false},  // 12
    {"seq_stop", "", "", false},  // 13
    {"seq_is_playing", "", "AX: 1 while a sequence plays, else 0", false},  // 14
    {"fm_set_instrument", "bx=slot dx:di=sbi_image", "", false},  // 15
    {"fm_note_on", "al=channel bh=note bl=velocity", "", false},  // 16
    {"fm_note_off", "al=channel bh=note", "", false},  // 17
    {"fm_program", "al=channel bl=program", "", false},  // 18
    {"drv_set_mode", "al=mode", "", false},  // 19
    {"lib_open", "dx:di=name", "AX: the library's number of members, or a DOS error code", false},  // 20
    {"spk_stop", "", "", false},  // 21
    {"seq_use_speaker", "al=channel", "", false},  // 22
    {"file_open_sized", "dx:di=name bx=0",
     "DX:AX: the size, FFFFh:FFFFh on failure (bx=N: a block of N bytes at dx:di)", kDxAx},  // 23
    {"file_read", "dx:di=buffer bx=count", "AX: the bytes read, 0 at the end", false},  // 24
    {"file_close", "", "", false},  // 25
    {"file_read_line", "dx:di=buffer al=maximum", "the line in the buffer, NUL-terminated", false},  // 26
    {"spk_play_mem", "dx:di=image", "AX: 0", false},  // 27
    {"spk_is_playing", "", "AX: 1 while the speaker plays, else 0", false},  // 28
    {"seq_set_loop", "bx=flag", "", false},  // 29
    {"seq_play_cmf", "dx:di=image", "", false},  // 30
    {"seq_resume", "", "", false},  // 31
    {"mix_set_master", "bl=left*16+right", "AX: 0, FFFFh without a mixer", false},  // 32
    {"mix_set_voice", "bl=left*16+right", "AX: 0, FFFFh without a mixer", false},  // 33
    {"mix_set_fm", "bl=left*16+right", "AX: 0, FFFFh without a mixer", false},  // 34
    {"fm_detect", "", "AX: 1 when an FM chip answers, else 0", false},  // 35
    {"drv_version", "", "DX:AX: the driver's signature", kDxAx},  // 36
    {"drv_quiet", "", "", false},  // 37
    {"use_counted_strings", "", "", false},  // 38
    {},  // 39
    {},  // 40
    {"joy_poll", "", "", false},  // 41
    {"joy_x", "", "AX: the stick's X reading, 64 at the centre", false},  // 42
    {"joy_y", "", "AX: the stick's Y reading, 64 at the centre", false},  // 43
    {"joy_buttons", "al=button", "AX: 1 while that button (0 to 3) is down, else 0", false},  // 44
    {"seq_beat", "", "AX: the beats since the sequence started", false},  // 45
    {"timer_release", "", "AX: FFFFh", false},  // 46
    {"seq_tick_now", "", "", false},  // 47
    {"timer_get_divisor", "", "AX: the timer divisor of the driver's tick", false},  // 48
    {"poly_set_volume", "bx=channel al=volume", "", false},  // 49
    {"poly_start", "", "AX: 0, FFFFh before a DSP is found", false},  // 50
    {"poly_play_wav", "al=channel dx:di=image", "", false},  // 51
    {"poly_close", "", "AX: 0", false},  // 52
    {"poly_set_pitch", "bh=channel dx=pitch al=0",
     "no result (al=0 starts the channel, any other value changes only its pitch)", false},  // 53
    {"poly_status", "al=channel", "AX: 1 while the channel plays, else 0", false},  // 54
    {"sb_port", "", "AX: the DSP's base port", false},  // 55
    {"mpu_reset", "", "AX: 0, FFFFh on failure", false},  // 56
    {"fm_load_bank", "dx:di=ibk_image", "", false},  // 57
    {"wav_play_mem", "dx:di=image", "AX: 0", false},  // 58
    {"wav_play_file", "dx:di=name", "AX: 0, FFFFh if the file cannot be opened", false},  // 59
    {"rec_start", "dx:di=name bx=rate", "AX: 0, FFFFh on failure", false},  // 60
    {"rec_stop", "", "AX: 0, FFFFh if no recording file was open", false},  // 61
    {"digi_set_hook", "bx=flag", "", false},  // 62
    {"raw_play_file", "dx:di=name bx=rate al=pack", "AX: 0, FFFFh on failure", false},  // 63
    {"spk_play_wav", "dx:di=image", "AX: 1", false},  // 64
    {"poly_play_voc", "al=channel dx:di=image", "", false},  // 65
    {"digi_poll", "", "", false},  // 66
    {"spk_set_rate", "bx=rate", "", false},  // 67
    {"poly_release", "bx=channel", "", false},  // 68
    {"raw_pump", "", "AX: 0, FFFFh after a failed write (the recording ends)", false},  // 69
    {"fm_set_write_hook", "dx:bx=routine", "", false},  // 70
    {"poly_kill", "bx=channel", "", false},  // 71
    {"xms_alloc", "bx=kilobytes", "AX: 0, FFFFh on failure", false},  // 72
    {"xms_load", "dx:di=name", "AX: the sample's number, FFFFh if the file cannot be opened", false},  // 73
    {"mix_set_mic", "bl=level", "", false},  // 74
    {"mix_select_input", "bl=selection", "", false},  // 75
    {"mix_set_line", "bl=level", "", false},  // 76
    {"fm_channel_volume", "al=channel bh=7 bl=volume", "", false},  // 77
    {"poly_play_list", "dx:di=list", "", false},  // 78
};

}  // namespace

const FunctionInfo* function_info(int number) {
  if (number < 0 || number > kLastFunction || !kFunctions[number].name) return nullptr;
  return &kFunctions[number];
}

const char* function_name(int number) {
  const FunctionInfo* f = function_info(number);
  return f ? f->name : nullptr;
}

int function_number(const std::string& name) {
  for (int n = 0; n <= kLastFunction; ++n)
    if (kFunctions[n].name && name == kFunctions[n].name) return n;
  return -1;
}

}  // namespace korvun
