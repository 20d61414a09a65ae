// A failure of the host program itself (not of the DOS program it runs): one
// line for standard error and the exit status it ends korvun with.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

namespace exit_status {
constexpr int kHostFailure = 1;   // the host could not do its part (files, devices)
constexpr int kUsage = 2;         // a bad option or command line
constexpr int kMachineFault = 70; // the program crashed the emulated machine (EX_SOFTWARE)
}  // namespace exit_status

struct HostError : std::runtime_error {
  HostError(const std::string& message, int status = exit_status::kHostFailure)
      : std::runtime_error(message), status(status) {}
  int status;
};

// The reader of the stream the sound goes to (a pipe) has closed it. The run
// has ended and its other files are finished; korvun then ends without a
// word, by SIGPIPE, as a writer in a pipeline does.
struct ReaderGone {};

}  // namespace host
