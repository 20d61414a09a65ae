#include "host/audio/finished_file.h"

#include <unistd.h>

#include <cerrno>

#include "host/audio/system_reason.h"

namespace host {
namespace {

// Writes all of `bytes` at the file's position; false, with errno set, if
// the file took fewer (`done` says how many it took).
bool write_all(int fd, const std::string& bytes, size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // a file that takes nothing has no room
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string write_finished_file(std::FILE* file, const std::string& bytes,
                                const std::function<std::string(size_t)>& shorter, const std::string& kept) {
  const int fd = ::fileno(file);
  std::string problem;
  size_t taken = 0;
  if (!write_all(fd, bytes, taken)) {
    problem = system_reason(errno);
    const std::string cut = shorter(taken);
    size_t again = 0;
    const bool rewritten =
        !cut.empty() && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, cut, again);
    if (!rewritten && ::ftruncate(fd, 0) != 0) problem += "; the file is left cut short";
    else problem += rewritten ? "; the file holds " + kept : "; the file is left empty";
  }
  if (std::fclose(file) != 0 && problem.empty()) problem = system_reason(errno);
  return problem;
}

std::string whole_lines(const std::string& text, size_t most) {
  if (text.size() <= most) return text;
  const size_t end = most == 0 ? std::string::npos : text.rfind('\n', most - 1);
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace host
