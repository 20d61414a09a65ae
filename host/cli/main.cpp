// korvun: plays MID, CMF, VOC and WAV files by running the DOS player and its
// sound driver on an emulated PC. Options are the host's; the words after
// them are the player's own command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/sink.h"
#include "host/cli/blaster.h"
#include "host/cli/function_list.h"
#include "host/cli/host_error.h"
#include "host/cli/messages.h"
#include "host/cli/options.h"
#include "host/cli/request_runner.h"
#include "host/cli/session.h"
#include "host/cli/stop_signals.h"
#include "host/cli/terminal.h"
#include "host/cli/versions.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  host::ParsedOptions parsed = host::parse_options(args);
  if (!parsed.ok()) {
    host::say(parsed.error);
    return host::exit_status::kUsage;
  }
  if (parsed.options.action == host::Options::Action::kRun) {
    const host::BlasterResult blaster = host::apply_blaster(std::getenv("BLASTER"), parsed.options);
    if (!blaster.error.empty()) {
      host::say(blaster.error);
      return host::exit_status::kUsage;
    }
    for (const std::string& note : blaster.notes) host::say(note);
  }
  switch (parsed.options.action) {
    case host::Options::Action::kHelp:
      std::fputs(host::help_text().c_str(), stdout);
      return 0;
    case host::Options::Action::kVersion:
      std::fputs(host::version_text().c_str(), stdout);
      return 0;
    case host::Options::Action::kListFunctions:
      std::fputs(host::function_list_text().c_str(), stdout);
      return 0;
    case host::Options::Action::kListDevices: {
      std::string error;
      const std::vector<std::string> devices = host::sound_device_names(error);
      if (!error.empty()) {
        host::say("cannot list the sound devices: " + error);
        return host::exit_status::kHostFailure;
      }
      if (devices.empty()) host::say("no sound device is there to list");
      for (const std::string& name : devices) std::printf("%s\n", host::printable(name).c_str());
      return 0;
    }
    case host::Options::Action::kRun:
      break;
  }
  // A request script is read and checked, or refused, before anything runs.
  std::optional<host::RequestScript> script;
  if (parsed.options.requests) {
    try {
      script = host::read_request_script(*parsed.options.requests);
    } catch (const host::HostError& e) {
      host::say(e.what());
      return e.status;
    }
    if (!script->ok()) {
      host::say(*parsed.options.requests + ": " + script->error);
      return script->too_long ? host::exit_status::kHostFailure : host::exit_status::kUsage;
    }
  }
  // A limit on the size of files (ulimit -f) makes a write fail with EFBIG,
  // as a full disk does with ENOSPC, instead of killing korvun with SIGXFSZ
  // before it finishes its files.
  std::signal(SIGXFSZ, SIG_IGN);
  // A pipe whose reader has gone fails a write with EPIPE instead of killing
  // korvun before it finishes its other files; it then ends by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  bool reader_gone = false;
  host::stop_signals::install();
  host::stop_signals::set_last_resort(&host::Terminal::give_back_now);
  int status;
  try {
    status = script ? host::run_requests(parsed.options, *script) : host::run_session(parsed.options);
  } catch (const host::HostError& e) {
    host::say(e.what());
    status = e.status;
  } catch (const host::ReaderGone&) {
    reader_gone = true;
    status = 128 + SIGPIPE;
  } catch (const std::exception& e) {
    host::say(e.what());
    status = host::exit_status::kHostFailure;
  }
  // A run ended by SIGINT, SIGTERM or SIGHUP ends korvun by that signal once
  // its files are finished.
  host::stop_signals::end_as_received();
  if (reader_gone) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return status;
}
