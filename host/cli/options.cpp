#include "host/cli/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "host/audio/sink.h"
#include "pc/audio/gm_synth.h"
#include "pc/opl2_core.h"

namespace host {
namespace {

struct SoundName {
  std::string_view name;
  SoundCards cards;
};
constexpr SoundName kSoundNames[] = {
    {"pro", SoundCards::kPro}, {"sb", SoundCards::kSb}, {"adlib", SoundCards::kAdlib}, {"none", SoundCards::kNone}};

// The base ports a Sound Blaster card's jumpers offer.
constexpr uint16_t kSbPorts[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x280};
constexpr int kSbIrqs[] = {2, 3, 5, 7, 10};

std::string core_list() {
  std::string list;
  for (const std::string& name : pc::opl2_core_names()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

bool parse_uint(std::string_view s, int base, unsigned long& out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  out = std::strtoul(std::string(s).c_str(), nullptr, base);
  return true;
}

// A number of decibels from `lowest` to `highest`: "6", "-3.5", "+1".
bool parse_db(const std::string& s, double lowest, double highest, double& out) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])) || *end != '\0' || !(v >= lowest && v <= highest))
    return false;
  out = v;
  return true;
}

// "220", "0x220" or "220h".
bool parse_hex_port(std::string_view s, uint16_t& out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H')) s.remove_suffix(1);
  unsigned long v;
  if (!parse_uint(s, 16, v) || v > 0xFFFF) return false;
  out = uint16_t(v);
  return true;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParsedOptions run() {
    ParsedOptions p;
    size_t i = 0;
    for (; i < args_.size(); ++i) {
      const std::string& a = args_[i];
      if (a == "--") {
        ++i;
        break;
      }
      if (a.size() < 2 || a[0] != '-') break;  // the player's first word ("-" alone is one too)
      if (!option(i, p.options, p.error)) return p;
      if (p.options.action != Options::Action::kRun) return p;
    }
    p.options.words.assign(args_.begin() + long(i), args_.end());
    if (p.options.requests) {
      // The script talks to the driver alone: there is no player to take
      // words or keys, and no screen worth keeping.
      if (!p.options.words.empty()) {
        fail(p.error, "--requests runs the driver without the player, so '" + p.options.words[0] +
                          "' has no player to go to");
        return p;
      }
      const char* alone = !p.options.keys.empty() ? "--keys" : p.options.screen ? "--screen" : nullptr;
      if (alone) {
        fail(p.error, std::string(alone) + " does not go with --requests");
        return p;
      }
    }
    if (p.options.device && p.options.output) {
      fail(p.error, "--device does not go with --output: a render goes to its file");
      return p;
    }
    const Options& o = p.options;
    if ((o.type || o.norm_db) && !o.output)
      return fail(p.error, std::string(o.type ? "--type gives the format of the sound file" : "--norm scales a render") +
                               ", so it needs -o FILE"),
             p;
    if (o.norm_db && o.gain_db) return fail(p.error, "--norm sets the level itself; give --gain or --norm"), p;
    if (o.norm_db && o.requests) return fail(p.error, "--norm does not go with --requests"), p;
    if (!p.options.mpu && (p.options.soundfont || p.options.midi_out))
      fail(p.error, std::string(p.options.soundfont ? "--soundfont" : "--midi-out") +
                        " needs the MPU-401, which --mpu none leaves out");
    return p;
  }

 private:
  // Reads the option at args_[i] (and its value); advances i past the value.
  bool option(size_t& i, Options& o, std::string& error) {
    std::string name = args_[i];
    std::optional<std::string> inline_value;
    if (name.rfind("--", 0) == 0) {
      const size_t eq = name.find('=');
      if (eq != std::string::npos) inline_value = name.substr(eq + 1), name.resize(eq);
    } else if (name.size() > 2) {  // "-oFILE"
      inline_value = name.substr(2), name.resize(2);
    }
    auto flag = [&](Options::Action action) {
      if (inline_value) return fail(error, "option " + name + " takes no value");
      o.action = action;
      return true;
    };
    if (name == "-h" || name == "--help") return flag(Options::Action::kHelp);
    if (name == "--version") return flag(Options::Action::kVersion);
    if (name == "--list-functions") return flag(Options::Action::kListFunctions);
    if (name == "--list-devices") return flag(Options::Action::kListDevices);
    if (name == "--writable") {
      if (inline_value) return fail(error, "option " + name + " takes no value");
      o.writable = true;
      return true;
    }
    if (name == "--norm") {
      o.norm_db = kDefaultNormDb;
      if (inline_value && !parse_db(*inline_value, kLowestNormDb, 0, *o.norm_db))
        return fail(error, "option --norm: '" + *inline_value + "' is not a peak from " +
                               std::to_string(int(kLowestNormDb)) + " to 0 dBFS");
      return true;
    }
    if (name == "-q" || name == "--quiet") {
      if (inline_value) return fail(error, "option " + name + " takes no value");
      o.quiet = true;
      return true;
    }

    static constexpr std::string_view kWithValue[] = {"-o",        "--output",   "--duration", "--keys",  "--joystick",
                                                      "-t",        "--type",     "--gain",
                                                      "--screen",  "--sound",    "--sb-port",  "--sb-irq", "--dir",
                                                      "--rate",    "--opl",      "--mpu",      "--soundfont",
                                                      "--midi-out", "--input",   "--requests", "--filter",
                                                      "--device"};
    if (std::find(std::begin(kWithValue), std::end(kWithValue), name) == std::end(kWithValue))
      return fail(error, "unknown option '" + name + "' (korvun --help lists the options)");
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args_.size()) return fail(error, "option " + name + " needs a value");
      value = args_[++i];
    }
    return set(name, value, o, error);
  }

  bool set(const std::string& name, const std::string& value, Options& o, std::string& error) {
    const std::string bad = "option " + name + ": ";
    if (name == "-o" || name == "--output" || name == "--screen" || name == "--dir") {
      if (value.empty()) return fail(error, bad + "the file name is empty");
      (name == "--screen" ? o.screen : name == "--dir" ? o.dir : o.output) = value;
      return true;
    }
    if (name == "-t" || name == "--type") {
      if (!is_sound_file_type(value))
        return fail(error, bad + "'" + value + "' is none of the types " + sound_file_types());
      o.type = value;
      return true;
    }
    if (name == "--gain") {
      double db;
      if (!parse_db(value, -kMostGainDb, kMostGainDb, db))
        return fail(error, bad + "'" + value + "' is not a number of decibels from " +
                               std::to_string(int(-kMostGainDb)) + " to " + std::to_string(int(kMostGainDb)));
      o.gain_db = db;
      return true;
    }
    if (name == "--requests") {
      if (value.empty()) return fail(error, bad + "the file name is empty");
      o.requests = value;
      return true;
    }
    if (name == "--device") {
      if (value.empty()) return fail(error, bad + "the device name is empty (--list-devices lists them)");
      o.device = value;
      return true;
    }
    if (name == "--soundfont" || name == "--midi-out" || name == "--input") {
      if (value.empty()) return fail(error, bad + "the file name is empty");
      (name == "--soundfont" ? o.soundfont : name == "--input" ? o.input : o.midi_out) = value;
      return true;
    }
    if (name == "--mpu") {
      if (value != "on" && value != "none") return fail(error, bad + "'" + value + "' is neither on nor none");
      o.mpu = value == "on";
      return true;
    }
    if (name == "--filter") {
      if (value != "on" && value != "off") return fail(error, bad + "'" + value + "' is neither on nor off");
      o.filter = value == "on";
      return true;
    }
    if (name == "--duration") {
      pc::Ticks t;
      if (!parse_emulated_seconds(value, t))
        return fail(error, bad + "'" + value + "' is not a number of seconds (0 to " +
                               std::to_string(kMaxEmulatedSeconds) + ")");
      o.duration = t;
      return true;
    }
    if (name == "--keys") {
      KeyScript script = parse_key_script(value);
      if (!script.error.empty()) return fail(error, bad + script.error);
      // Repeated --keys add to the script.
      o.keys.insert(o.keys.end(), script.keys.begin(), script.keys.end());
      std::stable_sort(o.keys.begin(), o.keys.end(),
                       [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; });
      return true;
    }
    if (name == "--joystick") {
      if (value == "none") {
        if (o.joystick == Options::Joystick::kScript)
          return fail(error, bad + "none and a script cannot be given together");
        o.joystick = Options::Joystick::kNone;
        return true;
      }
      if (o.joystick == Options::Joystick::kNone)
        return fail(error, bad + "none and a script cannot be given together");
      JoystickScript script = parse_joystick_script(value);
      if (!script.error.empty()) return fail(error, bad + script.error);
      // Repeated --joystick add to the script.
      JoystickScript& all = o.joystick_script;
      all.moves.insert(all.moves.end(), script.moves.begin(), script.moves.end());
      std::stable_sort(all.moves.begin(), all.moves.end(),
                       [](const StickMove& a, const StickMove& b) { return a.at < b.at; });
      all.stick_b = all.stick_b || script.stick_b;
      o.joystick_text += (o.joystick_text.empty() ? "" : " ") + value;
      o.joystick = Options::Joystick::kScript;
      return true;
    }
    if (name == "--sound") {
      for (const SoundName& s : kSoundNames)
        if (value == s.name) return o.sound = s.cards, o.sound_given = true, true;
      return fail(error, bad + "'" + value + "' is none of pro, sb, adlib, none");
    }
    if (name == "--sb-port") {
      uint16_t port;
      if (!parse_hex_port(value, port) || !valid_sb_port(port))
        return fail(error, bad + "'" + value + "' is none of the card's ports 210, 220, 230, 240, 250, 260, 280 (hex)");
      o.sb_port = port;
      o.sb_port_given = true;
      return true;
    }
    if (name == "--sb-irq") {
      unsigned long irq;
      if (!parse_uint(value, 10, irq) || !valid_sb_irq(int(irq)))
        return fail(error, bad + "'" + value + "' is none of the card's lines 2, 3, 5, 7, 10");
      o.sb_irq = int(irq);
      o.sb_irq_given = true;
      return true;
    }
    if (name == "--rate") {
      unsigned long rate;
      if (!parse_uint(value, 10, rate) || rate < kMinRate || rate > kMaxRate)
        return fail(error, bad + "'" + value + "' is not a sample rate from " + std::to_string(kMinRate) + " to " +
                               std::to_string(kMaxRate) + " Hz");
      o.rate = int(rate);
      return true;
    }
    // --opl
    const std::vector<std::string>& cores = pc::opl2_core_names();
    if (std::find(cores.begin(), cores.end(), value) == cores.end())
      return fail(error, bad + "'" + value + "' is none of the OPL cores " + core_list());
    o.opl = value;
    return true;
  }

  static bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
  }

  const std::vector<std::string>& args_;
};

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) { return Parser(args).run(); }

std::string help_text() {
  return std::string("Usage: korvun [OPTIONS] [?] filename.ext [bankfile.ibk] [pc] [l]\n"
         "       korvun [OPTIONS] --requests SCRIPT\n"
         "Plays a MID, CMF, VOC or WAV file the way a DOS PC with a Sound Blaster did.\n"
         "The words after the options are the DOS player's own command line ('?' shows\n"
         "its help). A word that is the path of a file (it contains '/') is made\n"
         "reachable: its folder becomes the next DOS drive, as in E:ROCK.IBK; the\n"
         "drive of the file to play becomes the current one.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE      render the sound into FILE instead of the sound device;\n"
         "                         - is standard output; a pipe or a device (/dev/null)\n"
         "                         is written as a stream, in order, never sought\n"
         "  -t, --type TYPE        the sound file's format: wav, rf64, flac, ogg, opus or\n"
         "                         aiff (default: by FILE's extension; wav to a stream)\n"
         "      --device NAME      play on the sound device of that name, or of a unique\n"
         "                         part of it (default: the system's own)\n"
         "      --list-devices     list the sound devices, one a line\n"
         "      --gain DB          scale the sound by DB decibels, -60 to 60 (6.0206\n"
         "                         doubles each sample); clipped samples are counted\n"
         "      --norm[=DB]        scale a render so that its peak is DB dBFS (default -1),\n"
         "                         the render held in $TMPDIR until it ends (8 bytes a\n"
         "                         frame)\n"
         "      --duration SECONDS press Esc at that emulated time\n"
         "      --keys SCRIPT      keys pressed at emulated times, e.g. \"2.0:+ 2.5:- 10:esc\"\n"
         "                         (esc space enter tab backspace ctrl-c up down left right\n"
         "                         home end pgup pgdn ins del f1..f12, ext:SCAN, or one\n"
         "                         character)\n"
         "      --joystick SCRIPT  a stick on the game port moved at emulated times, e.g.\n"
         "                         \"0:x=0,y=0 1.5:x=1 2:b1=down\" (x y x2 y2 from -1 to 1,\n"
         "                         b1..b4 down or up); none: no stick. Without it, the\n"
         "                         first joystick or game controller found is plugged in\n"
         "      --screen FILE      at exit, write the 80x25 text screen to FILE (UTF-8)\n"
         "      --sound CARDS      pro (Sound Blaster Pro, default), sb, adlib or none\n"
         "      --sb-port HEX      the card's base port (default 220)\n"
         "      --sb-irq N         the card's interrupt line: 2, 3, 5, 7 (default), 10\n"
         "                         (without these three, BLASTER=\"A220 I7 T4\" sets them as\n"
         "                         in DOS: T1/T3 sb, T2/T4/T5 pro, T6 played as pro)\n"
         "      --filter on|off    the cards' analog filters (default on): the low-pass\n"
         "                         after the DAC (pro 3.2 kHz, sb 4.8 kHz) and after the\n"
         "                         FM chip (pro 8 kHz, sb 12 kHz), the speaker's cone\n"
         "                         (120 Hz to 4.5 kHz); off: the samples as the chips\n"
         "                         make them\n"
         "      --dir DIR          the folder seen as drive C: (default: the current one)\n"
         "      --writable         let the program create and change files of drive C:\n"
         "                         (every folder is read-only to it otherwise; korvun's\n"
         "                         own output files are out of its reach on any drive)\n"
         "      --input FILE       the sound the Sound Blaster records (any format\n"
         "                         libsndfile reads, mixed to mono; from the first sample\n"
         "                         recorded on, silence after its end; default silence)\n"
         "  -q, --quiet            no progress line and summary while rendering to a file\n"
         "      --rate HZ          output sample rate (default 48000)\n"
         "      --opl NAME         OPL emulator core: ") + core_list() + " (default " +
         pc::default_opl2_core() + ")\n" +
         "      --mpu on|none      an MPU-401 MIDI interface at 330h (default on)\n"
         "      --soundfont FILE   the SoundFont of the General MIDI synthesiser on the\n"
         "                         MPU-401 (default " + pc::kDefaultGmSoundFont + ")\n"
         "      --midi-out FILE    keep what the MPU-401 sends as a Standard MIDI File\n"
         "      --requests SCRIPT  no player: install the driver and issue the script's\n"
         "                         requests at their emulated times, printing each\n"
         "                         result; one a line, for instance\n"
         "                           0.0 mpu_reset\n"
         "                           0.0 drv_set_mode al=10h\n"
         "                           0.1 seq_play_midi image=load(\"C:DEMO.MID\")\n"
         "                           until seq_is_playing == 0\n"
         "                         a function by name (--list-functions lists them) or\n"
         "                         number (0-255); registers, each given once,\n"
         "                         al bl bh cl ch dl dh bx cx dx si di bp ds es =NUMBER;\n"
         "                         an address in dx:di (image, name, buffer; or ds:si,\n"
         "                         es:bx...) =load(\"NAME\"), =\"NAME\" or =alloc(BYTES);\n"
         "                         wait SECONDS; # comments. Names are DOS names on C:.\n"
         "                         A file that cannot be loaded ends the run (status 1).\n"
         "                         The run ends after the last line, or at --duration.\n"
         "                         --input, --joystick and --writable hold for it too\n"
         "      --list-functions   list the driver's functions, one a line: number, name,\n"
         "                         the registers each reads and what it gives back\n"
         "  -h, --help             show this help\n"
         "      --version          show the version\n"
         "\n"
         "From a terminal the screen is drawn live and keys reach the player; Ctrl-C\n"
         "presses Esc, so the player ends through its own shut-down, and SIGINT,\n"
         "SIGTERM and SIGHUP do the same. Without a terminal only --keys and\n"
         "--duration press keys. A render to a file without --duration ends after an\n"
         "hour of emulated time; an output that is an input file is refused.\n"
         "\n"
         "Exit status:\n"
         "  0   the player ran (its own status, which is 0), or the request script did\n"
         "  1   a file, folder or device korvun cannot use, or a program it had to stop\n"
         "      (with --requests: also a file the script loads that cannot be loaded)\n"
         "  2   a bad option or player's word, a malformed BLASTER variable or script line\n"
         "  70  the program crashed the emulated machine\n"
         "  128+N  ended by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP), its files finished\n";
}

bool valid_sb_port(uint16_t port) { return std::find(std::begin(kSbPorts), std::end(kSbPorts), port) != std::end(kSbPorts); }

bool valid_sb_irq(int irq) { return std::find(std::begin(kSbIrqs), std::end(kSbIrqs), irq) != std::end(kSbIrqs); }

}  // namespace host
