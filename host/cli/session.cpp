#include "host/cli/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "host/audio/input_sound.h"
#include "host/audio/deferred_device_sink.h"
#include "host/cli/ansi_screen.h"
#include "host/audio/finished_file.h"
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

// The final screen on standard output (standard error when the sound goes
// to standard output): in colour on a terminal, as plain text (down to the
// last row that holds something) otherwise.
void print_final_screen(const Screen& screen, std::FILE* to) {
  std::string text;
  if (::isatty(::fileno(to))) {
    text = final_screen(screen);
  } else {
    text = screen_text(screen);
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
    if (text == "\n") text.clear();
  }
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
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

bool to_standard_output(const Options& options) { return options.output && *options.output == "-"; }

std::string cannot_write_sound(const Options& options, const std::string& error) {
  return (to_standard_output(options) ? std::string("cannot write the sound to standard output")
                                      : "cannot write the sound file '" + *options.output + "'") +
         ": " + error;
}

// The sound file of --output, on `fd` (opened for it).
std::unique_ptr<AudioSink> open_file_output(const Options& options, const SoundFileSpec& file, pc::Ticks file_limit,
                                            int fd) {
  std::string error;
  auto sink = open_fd_sink(fd, file, unsigned(options.rate), most_frames(options, file_limit), error);
  if (!sink) throw HostError(cannot_write_sound(options, error));
  return sink;
}

// The sound device of --device, opened now: one that cannot be had is a
// host failure. Or the default one, opened when the run first hands it sound
// (host/audio/deferred_device_sink.h): without it the program still runs,
// at real speed for its screen, and `say_line` is given, once, the line that
// tells the user nothing will be heard.
std::unique_ptr<AudioSink> open_sound_device(const Options& options,
                                             std::function<void(const std::string&)> say_line) {
  if (options.device) {
    std::string error;
    if (auto sink = open_device_sink(unsigned(options.rate), error, *options.device)) return sink;
    throw HostError("option --device: " + error);
  }
  return open_deferred_device_sink(unsigned(options.rate), [say_line = std::move(say_line)](const std::string& why) {
    say_line(no_sound_device_note(why));
  });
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
  if (to_standard_output(options)) {
    outputs[sound_at].standard_output = true;
    check_standard_output_takes_sound();
  }
  const size_t screen_at = output_at(options.screen, "screen file", false);
  const size_t midi_at = output_at(options.midi_out, "MIDI file", false);
  std::vector<std::string> inputs = files_named(pc.dos(), tail);
  const SoundFileSpec sound_file =
      options.output ? sound_file_of(options, is_stream(outputs[sound_at]), inputs) : SoundFileSpec();
  if (options.input) inputs.push_back(*options.input);
  refuse_overwrites(outputs, inputs);
  // korvun's lines that come while the live screen has the terminal (the
  // default device missing, found at the first turn) are held, and said when
  // the terminal is given back, ahead of the final screen: where they stand
  // when they come before the screen takes the terminal.
  bool screen_has_terminal = false;
  std::vector<std::string> held_lines;
  const auto say_beside_screen = [&screen_has_terminal, &held_lines](const std::string& line) {
    if (screen_has_terminal)
      held_lines.push_back(line);
    else
      say(line);
  };
  // The device of --device, before any output is cut: a name of none
  // refuses the run.
  std::unique_ptr<AudioSink> sink = options.output ? nullptr : open_sound_device(options, say_beside_screen);
  const std::unique_ptr<InputSound> input = connect_input(options, pc);
  for (const std::string& line : size_warnings(inputs)) say(line);
  if (std::string error; options.output && !check_sound_file(sound_file, unsigned(options.rate),
                                                             most_frames(options, file_limit), error))
    throw HostError(cannot_write_sound(options, error));
  SoundLevel level = sound_level(options);

  // Then every output is opened, and only when all are is any cut: a run is
  // not worth starting if one of its results cannot be kept, and a run
  // refused leaves every output as it was. No program reaches them through
  // DOS while korvun writes them.
  OpenedOutputs opened(outputs);
  if (options.output) opened.refuse_terminal(sound_at);
  keep_out_of_dos(pc.dos(), outputs);
  opened.commit();
  File screen_file(options.screen ? opened.take_stream(screen_at) : nullptr);

  const int sound_fd = options.output ? opened.take(sound_at) : -1;
  // The player's screen goes where the sound does not.
  const bool sound_on_stdout = sound_fd >= 0 && leads_to_standard_output(sound_fd);
  if (options.output) sink = open_file_output(options, sound_file, file_limit, sound_fd);
  const bool device = !options.output;  // the device, or the silent one in its place, sets the pace
  // A render to a file tells a terminal on standard error how far it is,
  // unless the live screen is drawn there: the screen stays the program's.
  SoundOutput::Report report;
  if (options.output && !options.quiet && ::isatty(STDERR_FILENO)) {
    report.summary = true;
    report.progress = !live;
    report.file = to_standard_output(options) ? "standard output" : *options.output;
  }
  SoundOutput sound(pc, std::move(sink), unsigned(options.rate), device, report, options.threads, std::move(level));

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
    screen_has_terminal = true;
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
  } catch (const SoundOutput::WriteFailed&) {
    status = exit_status::kHostFailure;  // finish() says why
  }

  const Screen final = Screen::capture(pc.video());
  sound.set_host_step(nullptr);
  view.reset();
  std::string sound_error;
  bool reader_gone = false;
  try {
    sound.finish();
  } catch (const HostError& e) {
    sound_error = e.what();
  } catch (const ReaderGone&) {
    reader_gone = true;
  }
  if (terminal) terminal->restore();
  screen_has_terminal = false;
  for (const std::string& line : held_lines) say(line);
  print_final_screen(final, sound_on_stdout ? stderr : stdout);
  if (!fault.empty()) say("the program crashed the emulated machine: " + fault);
  if (const std::string note = unheard_midi_note(pc); !note.empty()) say(note);
  for (const std::string& note : run_end.notes()) say(note);

  // Every output is finished, whichever of them failed; each failure is a
  // line, the last one korvun's own.
  std::vector<std::string> errors;
  if (!sound_error.empty()) errors.push_back(sound_error);
  if (std::string e = midi_file.finish(); !e.empty()) errors.push_back(e);
  if (screen_file) {
    const std::string text = screen_text(final);
    const std::string problem = write_finished_file(
        screen_file.release(), text, [&text](size_t most) { return whole_lines(text, most); }, "its first lines");
    if (!problem.empty()) errors.push_back("cannot write the screen file '" + *options.screen + "': " + problem);
  }
  for (size_t i = 0; i + 1 < errors.size(); ++i) say(errors[i]);
  if (!errors.empty()) throw HostError(errors.back());
  if (reader_gone) throw ReaderGone{};
  return status;
}

}  // namespace host
