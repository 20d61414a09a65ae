#include "host/cli/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "host/audio/system_reason.h"
#include "host/cli/host_error.h"
#include "pc/dos/dos.h"

namespace host {
namespace {

namespace fs = std::filesystem;

struct Identity {
  std::optional<std::pair<dev_t, ino_t>> inode;  // when the file exists
  std::string resolved;                          // empty if the path cannot be resolved
  bool device = false;                           // a character device

  bool same_as(const Identity& other) const {
    if (inode && other.inode) return *inode == *other.inode;
    return !resolved.empty() && resolved == other.resolved;
  }
};

Identity identity(const std::string& path) {
  Identity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) id.inode = std::make_pair(st.st_dev, st.st_ino);
  id.device = id.inode && S_ISCHR(st.st_mode);
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (!ec) id.resolved = resolved.lexically_normal().string();
  return id;
}

// Standard output, as a file, where it is a regular one (nothing else can
// be overwritten).
Identity standard_output_identity() {
  Identity id;
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) id.inode = std::make_pair(st.st_dev, st.st_ino);
  return id;
}

Identity identity(const OutputFile& out) { return out.standard_output ? standard_output_identity() : identity(out.path); }

// Opens `path` for writing without cutting it; a missing file is made. Sets
// `made` when the file was not there.
int open_uncut(const std::string& path, bool read_back, bool& made) {
  const int flags = (read_back ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NOCTTY;
  made = false;
  int fd = ::open(path.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST)  // a link that leads to nothing yet: the file is made where it leads
    fd = ::open(path.c_str(), flags | O_CREAT, 0666);
  made = fd >= 0;
  return fd;
}

std::string cannot_write(const OutputFile& out, int err) {
  return "cannot write the " + out.what + (out.standard_output ? " to standard output" : " '" + out.path + "'") +
         ": " + system_reason(err);
}

}  // namespace

void check_standard_output_takes_sound() {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0) throw HostError("cannot write the sound to standard output: it is closed");
}

bool leads_to_standard_output(int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void keep_out_of_dos(pc::Dos& dos, const std::vector<OutputFile>& outputs) {
  for (const OutputFile& out : outputs) {
    struct stat st;
    if (!out.standard_output)
      dos.keep_out(out.path);
    else if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode))
      dos.keep_out("/proc/self/fd/1");  // the file wherever it is, whatever it is named
  }
}

bool is_stream(const OutputFile& out) {
  struct stat st;
  if (out.standard_output) return true;
  return ::stat(out.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void refuse_overwrites(const std::vector<OutputFile>& outputs, const std::vector<std::string>& inputs) {
  std::vector<Identity> input_ids;
  for (const std::string& in : inputs) input_ids.push_back(identity(in));
  std::vector<Identity> output_ids;
  for (const OutputFile& out : outputs) {
    const Identity id = identity(out);
    for (size_t i = 0; i < inputs.size(); ++i)
      if (id.same_as(input_ids[i]))
        throw HostError("the " + out.what + (out.standard_output ? " on standard output" : " '" + out.path + "'") +
                        " would overwrite '" + inputs[i] + "', which the player reads; choose another " +
                        (out.standard_output ? "place for it" : "name"));
    for (size_t k = 0; k < output_ids.size(); ++k)
      if (!id.device && id.same_as(output_ids[k]))
        throw HostError("the " + outputs[k].what + " '" + outputs[k].path + "' and the " + out.what + " '" +
                        out.path + "' are the same file; choose another name for one of them");
    output_ids.push_back(id);
  }
}

OpenedOutputs::OpenedOutputs(const std::vector<OutputFile>& outputs) {
  for (const OutputFile& out : outputs) {
    Opened o;
    o.file = out;
    o.fd = out.standard_output ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
                               : open_uncut(out.path, out.read_back && !is_stream(out), o.made);
    if (o.fd < 0) {
      const int err = errno;
      remove_made();
      for (Opened& done : opened_) ::close(done.fd);
      throw HostError(cannot_write(out, err));
    }
    opened_.push_back(std::move(o));
  }
}

OpenedOutputs::~OpenedOutputs() {
  if (!committed_) remove_made();
  for (Opened& o : opened_)
    if (o.fd >= 0) ::close(o.fd);
}

void OpenedOutputs::remove_made() {
  // The file made, wherever its name leads now, and only if it is still the
  // one this run opened.
  for (const Opened& o : opened_) {
    if (!o.made || o.fd < 0) continue;
    struct stat mine, there;
    std::error_code ec;
    const fs::path real = fs::canonical(o.file.path, ec);
    if (ec || ::fstat(o.fd, &mine) != 0 || ::stat(real.c_str(), &there) != 0) continue;
    if (mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) ::unlink(real.c_str());
  }
}

void OpenedOutputs::refuse_terminal(size_t index) const {
  const Opened& o = opened_.at(index);
  if (!::isatty(o.fd)) return;
  throw HostError((o.file.standard_output ? std::string("standard output") : "the " + o.file.what + " '" + o.file.path + "'") +
                  " is a terminal, which korvun writes no sound onto; send it into a pipe or a file (-o - | ..., "
                  "-o - > FILE)");
}

void OpenedOutputs::commit() {
  committed_ = true;
  for (const Opened& o : opened_) {
    struct stat st;
    // A device or a pipe (/dev/null, /dev/stdout) has nothing to cut, and
    // standard output is written where the shell has put it.
    if (o.fd < 0 || o.file.standard_output || ::fstat(o.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
      continue;
    if (::ftruncate(o.fd, 0) != 0) throw HostError(cannot_write(o.file, errno));
  }
}

int OpenedOutputs::take(size_t index) {
  const int fd = opened_.at(index).fd;
  opened_.at(index).fd = -1;
  return fd;
}

std::FILE* OpenedOutputs::take_stream(size_t index) {
  const int fd = take(index);
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    ::close(fd);
    throw HostError(cannot_write(opened_.at(index).file, err));
  }
  return f;
}

}  // namespace host
