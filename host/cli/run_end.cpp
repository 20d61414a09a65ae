#include "host/cli/run_end.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "host/cli/key_codes.h"
#include "host/cli/stop_signals.h"
#include "pc/pc.h"

namespace host {
namespace {

std::string seconds_text(pc::Ticks t) {
  char s[32];
  std::snprintf(s, sizeof s, "%.3f", pc::seconds_from_ticks(t));
  return s;
}

}  // namespace

std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
  }
}

std::optional<pc::Ticks> last_instant(const Options& options, pc::Ticks file_limit) {
  if (options.duration) return *options.duration + kGrace + kWatchTurn;
  if (options.output) return file_limit + kGrace + kWatchTurn;
  return std::nullopt;
}

RunEnd::RunEnd(pc::Pc& pc, const Options& options, pc::Ticks file_limit) : pc_(pc), duration_(options.duration) {
  if (options.output && !options.duration) limit_ = file_limit;
}

RunEnd::~RunEnd() {
  if (limit_event_) pc_.clock().cancel(limit_event_);
  if (watch_event_) pc_.clock().cancel(watch_event_);
}

void RunEnd::start() {
  if (limit_) {
    limit_event_ = pc_.clock().schedule_at(*limit_, [this] {
      limit_event_ = 0;
      press_esc();
      notes_.push_back("pressed Esc at " + seconds_text(*limit_) +
                       " s of emulated time, where a render to a file without --duration ends; --duration "
                       "SECONDS sets another length");
    });
  }
  if (duration_) set_deadline(*duration_ + kGrace);
  watch_event_ = pc_.clock().schedule_in(kWatchTurn, [this] { watch(); });
}

void RunEnd::press_esc() {
  press(pc_.keyboard(), ordinary_key(key::kEsc));
  set_deadline(pc_.now() + kGrace);
}

void RunEnd::set_deadline(pc::Ticks at) {
  if (!deadline_ || at < *deadline_) deadline_ = at;
}

void RunEnd::watch() {
  watch_event_ = 0;
  const int signals = stop_signals::received();
  if (signals > signals_seen_) {
    if (signals_seen_ == 0) {
      notes_.push_back(signal_name(stop_signals::first()) + ": pressed Esc at " + seconds_text(pc_.now()) +
                       " s of emulated time to end the run");
      press_esc();
    }
    signals_seen_ = signals;
    if (signals >= 2) {
      stop_asked_ = true;
      throw RunStopped{};
    }
  }
  if (deadline_ && pc_.now() >= *deadline_) throw RunStopped{};
  watch_event_ = pc_.clock().schedule_in(kWatchTurn, [this] { watch(); });
}

void RunEnd::note_stopped() {
  if (stop_asked_) {
    notes_.push_back("a second signal: stopped the machine at " + seconds_text(pc_.now()) + " s of emulated time");
    return;
  }
  stopped_unasked_ = true;
  notes_.push_back("the program did not end within " + seconds_text(kGrace) +
                   " s of emulated time after Esc; stopped the machine at " + seconds_text(pc_.now()) + " s");
}

}  // namespace host
