#include "host/cli/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "host/cli/host_error.h"

namespace host {
namespace {

// Reset colours, wrap on, cursor shown, back to the normal screen.
constexpr char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Alternate screen, wrap off, cleared, cursor home.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J\x1b[H";

// What the signal handlers need, in a form they may touch: they interrupt
// the machine's thread, the one thread that takes their signals
// (pc/worker_thread.h), so the code around them is theirs alone.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_redraw = 0;
volatile sig_atomic_t g_suspended = 0;  // given back for a stop, to be taken again
termios g_saved;
termios g_raw;

constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];
struct sigaction g_previous_winch, g_previous_cont, g_previous_tstp;
std::terminate_handler g_previous_terminate = nullptr;
bool g_atexit_registered = false;
bool g_installed = false;  // the handlers above are ours

void write_all(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w, n -= size_t(w);
  }
}

// Async-signal-safe: only tcsetattr and write.
void give_back() {
  g_suspended = 0;
  if (!g_active) return;
  g_active = 0;
  write_all(kLeave, sizeof kLeave - 1);
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
}

void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  give_back();
  // The default action: terminate (or dump core) as the signal means.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  ::raise(sig);  // delivered when this handler returns (the signal is blocked in it)
}

void on_winch(int) { g_redraw = 1; }

// Stopped from outside (kill -TSTP; keys send no signals): the shell gets its
// terminal back while korvun waits.
void on_tstp(int) {
  const int saved_errno = errno;
  if (g_active) {
    g_active = 0;
    g_suspended = 1;
    write_all(kLeave, sizeof kLeave - 1);
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
  }
  ::raise(SIGSTOP);
  errno = saved_errno;
}

void on_cont(int) {
  const int saved_errno = errno;
  if (g_suspended) {
    g_suspended = 0;
    g_active = 1;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_raw);
    write_all(kEnter, sizeof kEnter - 1);
  } else if (g_active) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);  // a plain SIGSTOP may have left it cooked
  }
  g_redraw = 1;
  errno = saved_errno;
}

void on_terminate() {
  give_back();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install(int sig, void (*handler)(int), struct sigaction* previous) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, previous);
}

}  // namespace

bool Terminal::interactive() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

Terminal::Terminal() {
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0)
    throw HostError(std::string("cannot read the terminal's settings: ") + std::strerror(errno));
  g_raw = g_saved;
  g_raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  g_raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  g_raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  g_raw.c_cflag |= CS8;
  g_raw.c_cc[VMIN] = 0;
  g_raw.c_cc[VTIME] = 0;

  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    install(kFatalSignals[i], on_fatal_signal, &g_previous[i]);
  install(SIGWINCH, on_winch, &g_previous_winch);
  install(SIGCONT, on_cont, &g_previous_cont);
  install(SIGTSTP, on_tstp, &g_previous_tstp);
  g_previous_terminate = std::set_terminate(on_terminate);
  g_installed = true;
  if (!g_atexit_registered) {
    std::atexit(give_back);
    g_atexit_registered = true;
  }

  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_raw) != 0) {
    const int e = errno;
    restore();
    throw HostError(std::string("cannot put the terminal in raw mode: ") + std::strerror(e));
  }
  g_active = 1;
  g_redraw = 0;
  write_all(kEnter, sizeof kEnter - 1);
}

Terminal::~Terminal() { restore(); }

void Terminal::give_back_now() { give_back(); }

void Terminal::restore() {
  give_back();
  if (g_installed) {
    g_installed = false;
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
      ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
    ::sigaction(SIGCONT, &g_previous_cont, nullptr);
    ::sigaction(SIGTSTP, &g_previous_tstp, nullptr);
    std::set_terminate(g_previous_terminate);
  }
}

void Terminal::write(std::string_view text) {
  if (g_active) write_all(text.data(), text.size());
}

std::string Terminal::read(int64_t timeout_us) {
  std::string bytes;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (timeout_us < 0) timeout_us = 0;
  const timespec wait{time_t(timeout_us / 1000000), long(timeout_us % 1000000) * 1000};
  if (::ppoll(&p, 1, &wait, nullptr) <= 0 || !(p.revents & POLLIN)) return bytes;
  char buf[256];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, size_t(n));
      if (size_t(n) < sizeof buf) break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return bytes;
}

bool Terminal::take_redraw_request() {
  const bool r = g_redraw;
  g_redraw = 0;
  return r;
}

}  // namespace host
