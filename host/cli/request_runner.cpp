#include "host/cli/request_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "host/api/machine_access.h"
#include "host/cli/host_error.h"
#include "host/cli/messages.h"
#include "host/cli/midi_setup.h"
#include "host/cli/output_files.h"
#include "host/cli/sound_output.h"
#include "host/cli/stop_signals.h"
#include "korvun/korvun.h"

namespace host {
namespace {

// The longest stretch of emulated time passed at once, so that a signal is
// seen soon.
constexpr double kSliceSeconds = 0.05;
constexpr double kSameInstant = 1e-6;  // finer than the clock's conversions

// Thrown out of the PC's clock when a request that has not come back is
// stopped.
struct RequestStopped {};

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
  // Each result is printed on `out`.
  Runner(korvun::Machine& m, const Options& options, pc::Ticks file_limit, std::FILE* out) : m_(m), out_(out) {
    if (options.duration) {
      end_ = pc::seconds_from_ticks(*options.duration);
    } else if (options.output) {
      end_ = pc::seconds_from_ticks(file_limit);
      limit_is_default_ = true;
    }
  }

  int run(const RequestScript& script) {
    double next = m_.now();  // when a line without a time runs
    RequestLines lines(script);
    RequestLine line;
    bool unrun = false;  // `line` is one the run did not reach
    try {
      while (!over_ && (unrun = lines.next(line))) {
        const double at = line.timed ? std::max(next, pc::seconds_from_ticks(line.at)) : next;
        if (!pass_until(at)) break;
        unrun = false;
        switch (line.kind) {
          case RequestLine::Kind::kWait: next = m_.now() + pc::seconds_from_ticks(line.wait); continue;
          case RequestLine::Kind::kRequest: issue(line); break;
          case RequestLine::Kind::kUntil: until(line); break;
        }
        next = m_.now();
      }
    } catch (const RequestStopped&) {
      over_ = machine_stopped_ = true;
      status_ = exit_status::kHostFailure;
    }
    if (!over_) pass_until(next);  // a last wait lasts too
    if (!over_ && end_ && !limit_is_default_) pass_until(*end_);
    if (ended_ && (unrun || lines.next(line)))
      notes_.push_back((limit_is_default_ ? "the run reached its limit of an hour" : std::string("--duration ended the run")) +
                       " before line " + std::to_string(line.number) + " of the script" +
                       (limit_is_default_ ? "; --duration sets the length" : ""));
    return status_;
  }

  const std::vector<std::string>& notes() const { return notes_; }
  // Whether a request was stopped where it was: the machine can run nothing
  // more.
  bool machine_stopped() const { return machine_stopped_; }

 private:
  // While the driver's code runs a request it has the machine, and the
  // script's own look for a signal or the run's end waits for it: a request
  // that does not come back (the driver waiting for a tick that its own
  // overwritten data has masked, say) is stopped from the PC's clock
  // instead, kGrace after a signal or past the run's end, or at a second
  // signal; its line (`said`, the time and the words) says so.
  template <typename Work>
  void in_request(const std::string& said, Work&& work) {
    pc::Clock& clock = korvun::MachineAccess::pc(m_).clock();
    watch_ = clock.schedule_in(kWatchTurn, [this] { watch(); });
    struct Disarm {
      pc::Clock& clock;
      pc::Clock::EventId& id;
      ~Disarm() {
        if (id) clock.cancel(id);
        id = 0;
      }
    } disarm{clock, watch_};
    try {
      work();
    } catch (const RequestStopped&) {
      print(said + " -> stopped, not come back");
      throw;
    }
  }

  void watch() {
    watch_ = 0;
    const double now = m_.now(), grace = pc::seconds_from_ticks(kGrace);
    const int signals = stop_signals::received();
    if (signals > 0 && !signalled_at_) signalled_at_ = now;
    std::string why;
    if (signals >= 2) {
      why = signal_name(stop_signals::first()) + " again";
    } else if (signalled_at_ && now >= *signalled_at_ + grace) {
      why = signal_name(stop_signals::first());
    } else if (end_ && now >= *end_ + grace) {
      why = limit_is_default_ ? "the run's limit of an hour" : "--duration";
    }
    if (!why.empty()) {
      notes_.push_back(why + ": stopped the machine at " + seconds(now) + " s of emulated time, in a request that " +
                       (signals >= 2 ? "had not come back" : "had not come back " + seconds(grace) + " s after it"));
      throw RequestStopped{};
    }
    watch_ = korvun::MachineAccess::pc(m_).clock().schedule_in(kWatchTurn, [this] { watch(); });
  }

  // Lets time pass until `target`; false if the run's end, a signal or a
  // write the sound file refused came first.
  bool pass_until(double target) {
    for (;;) {
      if (korvun::MachineAccess::sound_failed(m_)) {
        over_ = true;
        status_ = exit_status::kHostFailure;  // finishing the sound says why
        return false;
      }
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
          if (!placed([&] { f = m_.load_file(a.text, &size); }, why)) return false;
          if (f.null()) {
            why = a.text + (size == 0 ? " is empty" : size > 0 ? " does not fit in memory" : " cannot be opened");
            return false;
          }
          break;
        }
        case RequestArgument::Kind::kName:
          if (!placed([&] { f = m_.place_text(a.text); }, why)) return false;
          break;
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

  // Runs `place`, which puts a name into the PC's memory; false (with `why`)
  // when no memory is left for it. A fault of the machine goes on up.
  static bool placed(const std::function<void()>& place, std::string& why) {
    try {
      place();
    } catch (const korvun::Fault&) {
      throw;
    } catch (const korvun::Error& e) {
      why = e.what();
      return false;
    }
    return true;
  }

  static std::string words(const RequestLine& line) {
    std::string text = function_label(line.function);
    for (const RequestArgument& a : line.arguments) text += " " + a.written;
    return text;
  }

  void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  // AX, and DX where the function's result uses it (or nothing is known of
  // the number).
  static std::string result(const RequestLine& line, const korvun::Registers& r) {
    const korvun::FunctionInfo* f = korvun::function_info(line.function);
    return "AX=" + hex4(r.ax) + (!f || f->result_in_dx ? " DX=" + hex4(r.dx) : "");
  }

  // The line's registers, its addresses made; when one cannot be made (a
  // file that does not load, no memory left) the request is not issued, its
  // line says why, and the run ends there in failure.
  bool prepare(const RequestLine& line, const std::string& what, korvun::Registers& in) {
    const double at = m_.now();
    std::string why;
    if (registers(line, in, why)) return true;
    print(seconds(at) + " " + what + " -> not issued: " + why);
    notes_.push_back("line " + std::to_string(line.number) + " of the script could not be issued, so the run ended there");
    status_ = exit_status::kHostFailure;
    over_ = true;
    return false;
  }

  void issue(const RequestLine& line) {
    const double at = m_.now();
    korvun::Registers in, out;
    bool made = false;
    in_request(seconds(at) + " " + words(line), [&] {
      made = prepare(line, words(line), in);
      if (made) out = m_.request(uint8_t(line.function), in);
    });
    if (!made) return;
    print(seconds(at) + " " + words(line) + " -> " + result(line, out));
  }

  void until(const RequestLine& line) {
    const std::string what = "until " + words(line) + (line.until_equal ? " == " : " != ") +
                             std::to_string(line.until_value);
    korvun::Registers in;
    bool made = false;
    in_request(seconds(m_.now()) + " " + what, [&] { made = prepare(line, what, in); });
    if (!made) return;
    for (;;) {
      const double at = m_.now();
      korvun::Registers out;
      in_request(seconds(at) + " " + what, [&] { out = m_.request(uint8_t(line.function), in); });
      if ((out.ax == line.until_value) == line.until_equal) {
        print(seconds(at) + " " + what + " -> " + result(line, out));
        return;
      }
      if (!pass_until(m_.now() + pc::seconds_from_ticks(kPollTicks))) {
        print(seconds(m_.now()) + " " + what + " -> " + result(line, out) + ", still so when the run ended");
        return;
      }
    }
  }

  korvun::Machine& m_;
  std::FILE* out_;
  std::optional<double> end_;
  bool limit_is_default_ = false;
  bool over_ = false, ended_ = false;
  int status_ = 0;
  std::vector<std::string> notes_;
  bool machine_stopped_ = false;
  pc::Clock::EventId watch_ = 0;
  std::optional<double> signalled_at_;  // the first signal seen in a request
};

}  // namespace

RequestScript read_request_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec))
    throw HostError("cannot read the request script '" + path + "'" + (errno ? std::string(": ") + std::strerror(errno) : ""));
  // A piece at a time: a script refused stops the reading where it is.
  RequestScriptReader reader;
  std::vector<char> piece(size_t(64) << 10);
  while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
    if (!reader.take(std::string_view(piece.data(), size_t(in.gcount())))) break;
  if (in.bad()) throw HostError("cannot read the request script '" + path + "'");
  return reader.finish();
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
  RequestLines lines(script);
  for (RequestLine line; lines.next(line);)
    for (const RequestArgument& a : line.arguments)
      if (a.kind == RequestArgument::Kind::kLoad || a.kind == RequestArgument::Kind::kName)
        if (std::string host = m.host_path(a.text);
            !host.empty() && std::find(inputs.begin(), inputs.end(), host) == inputs.end())
          inputs.push_back(host);
  std::vector<OutputFile> outputs;
  const bool to_stdout = options.output && *options.output == "-";
  if (options.output) outputs.push_back({"sound file", *options.output, true, to_stdout});
  if (options.midi_out) outputs.push_back({"MIDI file", *options.midi_out});
  if (to_stdout) check_standard_output_takes_sound();
  refuse_overwrites(outputs, inputs);
  const SoundFileSpec sound_file = options.output ? sound_file_of(options, is_stream(outputs[0]), {}) : SoundFileSpec();
  const std::string sound_place =
      to_stdout ? "the sound to standard output" : "the sound file '" + options.output.value_or("") + "'";
  const std::optional<pc::Ticks> last = last_instant(options, file_limit);
  const double most_seconds = last ? pc::seconds_from_ticks(*last) : 0;

  // Every output is opened before any is cut (host/cli/output_files.h), and
  // the sound file's format checked and the device opened before that; no
  // program reaches them through DOS (the library keeps its sound file out
  // itself).
  pc::Pc& pc = korvun::MachineAccess::pc(m);
  try {
    if (std::string error; options.output && !korvun::MachineAccess::sound_file_fits(
                                                  sound_file, unsigned(options.rate), most_seconds, error))
      throw HostError("cannot write " + sound_place + ": " + error);
    // The device too, so that a --device that names none refuses the run.
    // The default one is opened here as well, not at its first use as the
    // player's is: every script, an empty one too, first installs the
    // driver, which spans several turns of the sound's (its first request
    // is made 20 ms in), so it would be opened at the first of them anyway.
    if (std::string why; !options.output && !m.sound_to_device(unsigned(options.rate), &why, options.device.value_or(""))) {
      if (options.device) throw HostError("option --device: " + why);
      say(no_sound_device_note(why));
    }
  } catch (const korvun::Error& e) {
    throw HostError(e.what());
  }
  OpenedOutputs opened(outputs);
  if (options.output) opened.refuse_terminal(0);
  keep_out_of_dos(pc.dos(), outputs);
  opened.commit();
  if (options.gain_db) korvun::MachineAccess::set_gain(m, sound_level(options).gain);
  // The results go where the sound does not.
  const int sound_fd = options.output ? opened.take(0) : -1;
  const bool sound_on_stdout = sound_fd >= 0 && leads_to_standard_output(sound_fd);
  try {
    if (options.output) {
      korvun::MachineAccess::sound_to_fd(m, sound_fd, sound_file, unsigned(options.rate), most_seconds);
    }
  } catch (const korvun::Error& e) {
    throw HostError(e.what());
  }

  MidiFileOutput midi_file(pc, options.midi_out ? *options.midi_out : "",
                           options.midi_out ? opened.take_stream(outputs.size() - 1) : nullptr);
  Runner runner(m, options, file_limit, sound_on_stdout ? stderr : stdout);
  int status = 0;
  try {
    m.install_driver();
    status = runner.run(script);
    if (!runner.machine_stopped()) {
      m.remove_driver();
      // DOS ends the client program here, and finds what a request may
      // have done to its memory.
      korvun::MachineAccess::end_program(m);
    }
  } catch (const korvun::Fault& f) {
    say(std::string("the driver crashed the emulated machine: ") + f.what());
    status = exit_status::kMachineFault;
  }
  if (const std::string note = unheard_midi_note(pc); !note.empty()) say(note);
  for (const std::string& note : runner.notes()) say(note);
  // Both outputs are finished, whichever of them failed; each failure is a
  // line, the last one korvun's own.
  std::vector<std::string> errors;
  const std::string midi_error = midi_file.finish();
  try {
    m.finish_sound();
  } catch (const korvun::Error& e) {
    if (!korvun::MachineAccess::sound_reader_gone(m)) errors.push_back(e.what());
  }
  if (!midi_error.empty()) errors.push_back(midi_error);
  for (size_t i = 0; i + 1 < errors.size(); ++i) say(errors[i]);
  if (!errors.empty()) throw HostError(errors.back());
  if (korvun::MachineAccess::sound_reader_gone(m)) throw ReaderGone{};
  const korvun::SoundStats sound = m.sound_stats();
  if (sound.clipped != 0)
    say("the sound clipped: " + std::to_string(sound.clipped) + " samples were beyond full scale");
  return status;
}

}  // namespace host
