#include "host/cli/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/audio/input_sound.h"
#include "host/audio/silent_sink.h"
#include "host/cli/ansi_screen.h"
#include "host/cli/host_error.h"
#include "host/api/host_joystick.h"
#include "host/api/joystick_script.h"
#include "host/cli/live_view.h"
#include "host/cli/midi_setup.h"
#include "host/cli/messages.h"
#include "host/cli/output_files.h"
#include "host/cli/path_words.h"
#include "host/cli/run_end.h"
#include "host/cli/screen_dump.h"
#include "host/cli/size_limits.h"
#include "host/cli/sound_output.h"
#include "host/cli/terminal.h"
#include "host/machine/program.h"
#include "pc/pc.h"

namespace host {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The final screen on standard output: in colour on a terminal, as plain
// text (down to the last row that holds something) otherwise.
void print_final_screen(const Screen& screen) {
  std::string text;
  if (::isatty(STDOUT_FILENO)) {
    text = final_screen(screen);
  } else {
    text = screen_text(screen);
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
    if (text == "\n") text.clear();
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The machine the options describe.
pc::PcConfig machine_config(const Options& options) {
  pc::PcConfig config;
  config.opl2 = options.sound != SoundCards::kNone;
  config.opl2_core = options.opl;
  switch (options.sound) {
    case SoundCards::kPro: config.sound_blaster = pc::SoundBlaster::pro; break;
    case SoundCards::kSb: config.sound_blaster = pc::SoundBlaster::sb; break;
    case SoundCards::kAdlib:
    case SoundCards::kNone: config.sound_blaster = pc::SoundBlaster::none; break;
  }
  config.sb_port = options.sb_port;
  config.sb_irq = options.sb_irq;
  config.analog_filters = options.filter;
  config.sound = true;
  // A render to a file gives the OPL2's core a thread of its own; live, the
  // turn waits for each 5 ms of its samples anyway, and handing them across
  // threads 200 times a second costs more than it saves.
  config.synthesis_thread = options.threads && options.output.has_value();
  config.copy_settled = options.copy_settled;
  config.skip_idle = options.skip_idle;
  return config;
}

// The most frames the sound file of --output can be given: the file is made
// for the longest the run can last.
uint64_t most_frames(const Options& options, pc::Ticks file_limit) {
  const std::optional<pc::Ticks> last = last_instant(options, file_limit);
  return last ? uint64_t(pc::seconds_from_ticks(*last) * options.rate) + uint64_t(options.rate) : UINT64_MAX;
}

std::string cannot_write_sound(const Options& options, const std::string& error) {
  return "cannot write the sound file '" + *options.output + "': " + error;
}

// The sound file of --output, on `fd` (opened for it), or the sound device.
// Without a device the program still runs, at real speed for its screen, and
// the user is told once that nothing will be heard.
std::unique_ptr<AudioSink> open_sink(const Options& options, pc::Ticks file_limit, int fd) {
  std::string error;
  if (options.output) {
    auto sink = open_fd_sink(fd, *options.output, unsigned(options.rate), most_frames(options, file_limit), error);
    if (!sink) throw HostError(cannot_write_sound(options, error));
    return sink;
  }
  if (auto sink = open_device_sink(unsigned(options.rate), error)) return sink;
  say("no sound device (" + error +
      "), so nothing will be heard; use --output FILE to render the sound into a file");
  return open_silent_sink(unsigned(options.rate));
}

// The sound of --input, given to the Sound Blaster's DSP as what it
// records; nullptr without --input. A machine without the card is told so.
std::unique_ptr<InputSound> connect_input(const Options& options, pc::Pc& pc) {
  if (!options.input) return nullptr;
  std::string error;
  std::unique_ptr<InputSound> input = connect_input_sound(pc, *options.input, error);
  if (!error.empty()) throw HostError("cannot read the input sound '" + *options.input + "': " + error);
  if (!input) say(unheard_input_note(*options.input));
  return input;
}

}  // namespace

void schedule_presses(pc::Pc& pc, const Options& options, bool keyboard_open) {
  std::vector<ScriptedKey> presses = options.keys;
  if (options.duration) presses.push_back(ScriptedKey{*options.duration, ordinary_key(key::kEsc)});
  std::stable_sort(presses.begin(), presses.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; });
  pc::Keyboard& keyboard = pc.keyboard();
  keyboard.set_closed(!keyboard_open && presses.empty());
  for (size_t i = 0; i < presses.size(); ++i) {
    const bool close_after = !keyboard_open && i + 1 == presses.size();
    const KeyPress k = presses[i].key;
    pc.clock().schedule_at(presses[i].at, [&keyboard, k, close_after] {
      press(keyboard, k);
      if (close_after) keyboard.set_closed(true);
    });
  }
}

int run_session(const Options& options, pc::Ticks file_limit) {
  const bool live = Terminal::interactive();

  const MidiPlan midi = plan_midi(options);
  if (!midi.note.empty()) say(midi.note);
  pc::Pc pc(with_midi(machine_config(options), options, midi));
  DriveMap drives(pc.dos());
  std::error_code ec;
  drives.mount_c(options.dir ? *options.dir : std::filesystem::current_path(ec).string(), options.writable);
  const std::string tail = command_tail(drives, options.words);

  // Nothing is opened for writing before it is certain that no file the
  // run reads, and no other output, is about to be overwritten.
  std::vector<OutputFile> outputs;
  const auto output_at = [&outputs](const std::optional<std::string>& path, const char* what, bool read_back) {
    if (path) outputs.push_back({what, *path, read_back});
    return path ? outputs.size() - 1 : SIZE_MAX;
  };
  const size_t sound_at = output_at(options.output, "sound file", true);
  const size_t screen_at = output_at(options.screen, "screen file", false);
  const size_t midi_at = output_at(options.midi_out, "MIDI file", false);
  std::vector<std::string> inputs = files_named(pc.dos(), tail);
  if (options.input) inputs.push_back(*options.input);
  refuse_overwrites(outputs, inputs);
  const std::unique_ptr<InputSound> input = connect_input(options, pc);
  for (const std::string& line : size_warnings(inputs)) say(line);
  if (std::string error; options.output && !check_sound_file(*options.output, unsigned(options.rate),
                                                             most_frames(options, file_limit), error))
    throw HostError(cannot_write_sound(options, error));

  // Then every output is opened, and only when all are is any cut: a run is
  // not worth starting if one of its results cannot be kept, and a run
  // refused leaves every output as it was. No program reaches them through
  // DOS while korvun writes them.
  OpenedOutputs opened(outputs);
  for (const OutputFile& out : outputs) pc.dos().keep_out(out.path);
  opened.commit();
  File screen_file(options.screen ? opened.take_stream(screen_at) : nullptr);

  std::unique_ptr<AudioSink> sink = open_sink(options, file_limit, options.output ? opened.take(sound_at) : -1);
  const bool device = !options.output;  // the device, or the silent one in its place, sets the pace
  // A render to a file tells a terminal on standard error how far it is,
  // unless the live screen is drawn there: the screen stays the program's.
  SoundOutput::Report report;
  if (options.output && !options.quiet && ::isatty(STDERR_FILENO)) {
    report.summary = true;
    report.progress = !live;
    report.file = *options.output;
  }
  SoundOutput sound(pc, std::move(sink), unsigned(options.rate), device, report, options.threads);

  Program program(pc, tail);
  schedule_presses(pc, options, live);
  std::optional<HostJoystick> host_joystick;
  switch (options.joystick) {
    case Options::Joystick::kScript: schedule_joystick(pc, options.joystick_script); break;
    case Options::Joystick::kHost:
      host_joystick.emplace(pc);
      host_joystick->start();
      break;
    case Options::Joystick::kNone: break;
  }
  MidiFileOutput midi_file(pc, options.midi_out ? *options.midi_out : "",
                           options.midi_out ? opened.take_stream(midi_at) : nullptr);
  RunEnd run_end(pc, options, file_limit);

  std::optional<Terminal> terminal;
  std::optional<LiveView> view;
  if (live) {
    terminal.emplace();
    view.emplace(pc, *terminal, /*pace_to_wall_clock=*/!sound.paced() && !options.output);
    view->start();
    sound.set_host_step([&view] { view->step(); });
  }
  sound.start();
  run_end.start();

  int status = 0;
  std::string fault;
  try {
    status = program.run();
  } catch (const pc::MachineFault& f) {
    fault = f.what();
    status = exit_status::kMachineFault;
  } catch (const pc::ProgramExit& e) {
    status = e.status;
  } catch (const RunStopped&) {
    run_end.note_stopped();
    status = exit_status::kHostFailure;
  }

  const Screen final = Screen::capture(pc.video());
  sound.set_host_step(nullptr);
  view.reset();
  std::string sound_error;
  try {
    sound.finish();
  } catch (const HostError& e) {
    sound_error = e.what();
  }
  if (terminal) terminal->restore();
  print_final_screen(final);
  if (!fault.empty()) say("the program crashed the emulated machine: " + fault);
  for (const std::string& note : run_end.notes()) say(note);

  const std::string midi_error = midi_file.finish();
  if (!sound_error.empty()) throw HostError(sound_error);
  if (!midi_error.empty()) throw HostError(midi_error);
  if (screen_file) {
    const std::string text = screen_text(final);
    std::FILE* f = screen_file.release();
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !wrote)
      throw HostError("cannot write the screen file '" + *options.screen + "': " + std::strerror(errno));
  }
  return status;
}

}  // namespace host
