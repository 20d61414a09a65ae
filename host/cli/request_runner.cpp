#include "host/cli/request_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/api/machine_access.h"
#include "host/cli/host_error.h"
#include "host/cli/messages.h"
#include "host/cli/midi_setup.h"
#include "host/cli/output_files.h"
#include "host/cli/stop_signals.h"
#include "korvun/korvun.h"

namespace host {
namespace {

// The longest stretch of emulated time passed at once, so that a signal is
// seen soon.
constexpr double kSliceSeconds = 0.05;
constexpr double kSameInstant = 1e-6;  // finer than the clock's conversions

korvun::MachineConfig machine_config(const Options& options, const MidiPlan& midi) {
  korvun::MachineConfig c;
  c.opl2 = options.sound != SoundCards::kNone;
  switch (options.sound) {
    case SoundCards::kPro: c.sound_blaster = korvun::SoundBlaster::pro; break;
    case SoundCards::kSb: c.sound_blaster = korvun::SoundBlaster::sb; break;
    case SoundCards::kAdlib:
    case SoundCards::kNone: c.sound_blaster = korvun::SoundBlaster::none; break;
  }
  c.sb_port = options.sb_port;
  c.sb_irq = options.sb_irq;
  c.analog_filters = options.filter;
  c.opl2_core = options.opl;
  c.mpu401 = options.mpu;
  c.soundfont = midi.soundfont;
  c.midi_synth = !midi.soundfont.empty();
  if (options.input) c.input_sound = *options.input;
  switch (options.joystick) {
    case Options::Joystick::kScript:
      c.joystick = korvun::Joystick::script;
      c.joystick_script = options.joystick_text;
      break;
    case Options::Joystick::kHost: c.joystick = korvun::Joystick::host; break;
    case Options::Joystick::kNone: c.joystick = korvun::Joystick::none; break;
  }
  return c;
}

std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

class Runner {
 public:
  Runner(korvun::Machine& m, const Options& options, pc::Ticks file_limit) : m_(m) {
    if (options.duration) {
      end_ = pc::seconds_from_ticks(*options.duration);
    } else if (options.output) {
      end_ = pc::seconds_from_ticks(file_limit);
      limit_is_default_ = true;
    }
  }

  int run(const RequestScript& script) {
    double next = m_.now();  // when a line without a time runs
    size_t i = 0;
    for (; i < script.lines.size() && !over_; ++i) {
      const RequestLine& line = script.lines[i];
      const double at = line.timed ? std::max(next, pc::seconds_from_ticks(line.at)) : next;
      if (!pass_until(at)) break;
      switch (line.kind) {
        case RequestLine::Kind::kWait: next = m_.now() + pc::seconds_from_ticks(line.wait); continue;
        case RequestLine::Kind::kRequest: issue(line); break;
        case RequestLine::Kind::kUntil: until(line); break;
      }
      next = m_.now();
    }
    if (!over_) pass_until(next);  // a last wait lasts too
    if (!over_ && end_ && !limit_is_default_) pass_until(*end_);
    if (i < script.lines.size() && ended_)
      notes_.push_back((limit_is_default_ ? "the run reached its limit of an hour" : std::string("--duration ended the run")) +
                       " before line " + std::to_string(script.lines[i].number) + " of the script" +
                       (limit_is_default_ ? "; --duration sets the length" : ""));
    return status_;
  }

  const std::vector<std::string>& notes() const { return notes_; }

 private:
  // Lets time pass until `target`; false if the run's end or a signal came
  // first.
  bool pass_until(double target) {
    for (;;) {
      if (stop_signals::received()) {
        if (!over_)
          notes_.push_back(signal_name(stop_signals::first()) + ": stopped the script at " + seconds(m_.now()) +
                           " s of emulated time");
        over_ = true;
        status_ = exit_status::kHostFailure;
        return false;
      }
      const double now = m_.now();
      if (now >= target - kSameInstant) return true;
      const double step = std::min(target, now + kSliceSeconds);
      if (end_ && step >= *end_ - kSameInstant) {
        m_.run_until(*end_);
        if (target <= *end_ + kSameInstant) return true;
        over_ = ended_ = true;
        return false;
      }
      m_.run_until(step);
    }
  }

  static std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
  }

  // The request's registers, its addresses made; false (with `why`) when one
  // cannot be.
  bool registers(const RequestLine& line, korvun::Registers& r, std::string& why) {
    uint16_t* regs[] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.si, &r.di, &r.bp, &r.ds, &r.es};
    for (const RequestArgument& a : line.arguments) {
      uint16_t& reg = *regs[a.reg];
      if (a.kind == RequestArgument::Kind::kNumber) {
        if (a.half == 0) reg = uint16_t(a.number);
        else if (a.half == 1) reg = uint16_t((reg & 0xFF00) | a.number);
        else reg = uint16_t((reg & 0x00FF) | (a.number << 8));
        continue;
      }
      korvun::Far f;
      switch (a.kind) {
        case RequestArgument::Kind::kLoad: {
          int32_t size = -1;
          f = m_.load_file(a.text, &size);
          if (f.null()) {
            why = a.text + (size == 0 ? " is empty" : size > 0 ? " does not fit in memory" : " cannot be opened");
            return false;
          }
          break;
        }
        case RequestArgument::Kind::kName: f = m_.place_text(a.text); break;
        case RequestArgument::Kind::kAlloc: {
          f = m_.allocate(a.number);
          if (f.null()) {
            why = "no memory is left for " + std::to_string(a.number) + " bytes";
            return false;
          }
          const std::vector<uint8_t> zeros(a.number, 0);
          m_.write(f, zeros.data(), zeros.size());
          break;
        }
        case RequestArgument::Kind::kNumber: break;
      }
      *regs[a.reg] = f.seg;
      *regs[a.offset_reg] = f.off;
    }
    return true;
  }

  static std::string words(const RequestLine& line) {
    std::string text = function_label(line.function);
    for (const RequestArgument& a : line.arguments) text += " " + a.written;
    return text;
  }

  void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  static std::string result(const korvun::Registers& r) { return "AX=" + hex4(r.ax) + " DX=" + hex4(r.dx); }

  void issue(const RequestLine& line) {
    const double at = m_.now();
    korvun::Registers in;
    std::string why;
    if (!registers(line, in, why)) {
      print(seconds(at) + " " + words(line) + " -> not issued: " + why);
      status_ = exit_status::kHostFailure;
      return;
    }
    print(seconds(at) + " " + words(line) + " -> " + result(m_.request(uint8_t(line.function), in)));
  }

  void until(const RequestLine& line) {
    const std::string what = "until " + words(line) + (line.until_equal ? " == " : " != ") +
                             std::to_string(line.until_value);
    korvun::Registers in;
    std::string why;
    if (!registers(line, in, why)) {
      print(seconds(m_.now()) + " " + what + " -> not issued: " + why);
      status_ = exit_status::kHostFailure;
      return;
    }
    for (;;) {
      const double at = m_.now();
      const korvun::Registers out = m_.request(uint8_t(line.function), in);
      if ((out.ax == line.until_value) == line.until_equal) {
        print(seconds(at) + " " + what + " -> " + result(out));
        return;
      }
      if (!pass_until(m_.now() + pc::seconds_from_ticks(kPollTicks))) {
        print(seconds(m_.now()) + " " + what + " -> " + result(out) + ", still so when the run ended");
        return;
      }
    }
  }

  korvun::Machine& m_;
  std::optional<double> end_;
  bool limit_is_default_ = false;
  bool over_ = false, ended_ = false;
  int status_ = 0;
  std::vector<std::string> notes_;
};

}  // namespace

RequestScript read_request_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec))
    throw HostError("cannot read the request script '" + path + "'" + (errno ? std::string(": ") + std::strerror(errno) : ""));
  std::stringstream text;
  text << in.rdbuf();
  return parse_request_script(text.str());
}

int run_requests(const Options& options, const RequestScript& script, pc::Ticks file_limit) {
  const MidiPlan midi = plan_midi(options);
  if (!midi.note.empty()) say(midi.note);
  if (options.input && (options.sound == SoundCards::kAdlib || options.sound == SoundCards::kNone))
    say(unheard_input_note(*options.input));
  std::optional<korvun::Machine> machine;
  try {
    machine.emplace(machine_config(options, midi));
  } catch (const korvun::Error& e) {
    throw HostError(e.what());
  }
  korvun::Machine& m = *machine;
  if (options.threads && options.output) korvun::MachineAccess::render_on_threads(m);
  std::error_code ec;
  const std::string folder = options.dir ? *options.dir : std::filesystem::current_path(ec).string();
  if (!std::filesystem::is_directory(folder, ec)) throw HostError("option --dir: '" + folder + "' is no folder");
  m.mount(std::filesystem::canonical(folder, ec).string(), options.writable, 'C');

  // The sound file must not be one the script reads, nor the script itself,
  // nor the input sound.
  std::vector<std::string> inputs;
  if (options.requests) inputs.push_back(*options.requests);
  if (options.input) inputs.push_back(*options.input);
  for (const RequestLine& line : script.lines)
    for (const RequestArgument& a : line.arguments)
      if (a.kind == RequestArgument::Kind::kLoad || a.kind == RequestArgument::Kind::kName)
        if (std::string host = m.host_path(a.text); !host.empty()) inputs.push_back(host);
  std::vector<OutputFile> outputs;
  if (options.output) outputs.push_back({"sound file", *options.output, true});
  if (options.midi_out) outputs.push_back({"MIDI file", *options.midi_out});
  refuse_overwrites(outputs, inputs);
  const std::optional<pc::Ticks> last = last_instant(options, file_limit);
  const double most_seconds = last ? pc::seconds_from_ticks(*last) : 0;

  // Every output is opened before any is cut (host/cli/output_files.h), and
  // the sound file's format checked before that; no program reaches them
  // through DOS (the library keeps its sound file out itself).
  pc::Pc& pc = korvun::MachineAccess::pc(m);
  try {
    if (std::string error; options.output && !korvun::MachineAccess::sound_file_fits(
                                                  *options.output, unsigned(options.rate), most_seconds, error))
      throw HostError("cannot write the sound file '" + *options.output + "': " + error);
  } catch (const korvun::Error& e) {
    throw HostError(e.what());
  }
  OpenedOutputs opened(outputs);
  if (options.midi_out) pc.dos().keep_out(*options.midi_out);
  opened.commit();
  try {
    if (options.output) {
      ::close(opened.take(0));  // the library opens it again by its name
      m.sound_to_file(*options.output, unsigned(options.rate), most_seconds);
    } else if (std::string why; !m.sound_to_device(unsigned(options.rate), &why)) {
      say("no sound device (" + why + "), so nothing will be heard; use --output FILE to render the sound into a file");
    }
  } catch (const korvun::Error& e) {
    throw HostError(e.what());
  }

  MidiFileOutput midi_file(pc, options.midi_out ? *options.midi_out : "",
                           options.midi_out ? opened.take_stream(outputs.size() - 1) : nullptr);
  Runner runner(m, options, file_limit);
  int status = 0;
  try {
    m.install_driver();
    status = runner.run(script);
    m.remove_driver();
  } catch (const korvun::Fault& f) {
    say(std::string("the driver crashed the emulated machine: ") + f.what());
    status = exit_status::kMachineFault;
  }
  for (const std::string& note : runner.notes()) say(note);
  const std::string midi_error = midi_file.finish();
  try {
    m.finish_sound();
  } catch (const korvun::Error& e) {
    throw HostError(e.what());
  }
  if (!midi_error.empty()) throw HostError(midi_error);
  const korvun::SoundStats sound = m.sound_stats();
  if (sound.clipped != 0)
    say("the sound clipped: " + std::to_string(sound.clipped) + " samples were beyond full scale");
  return status;
}

}  // namespace host
