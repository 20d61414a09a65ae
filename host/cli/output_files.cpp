#include "host/cli/output_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "host/cli/host_error.h"

namespace host {
namespace {

namespace fs = std::filesystem;

struct Identity {
  std::optional<std::pair<dev_t, ino_t>> inode;  // when the file exists
  std::string resolved;                          // empty if the path cannot be resolved

  bool same_as(const Identity& other) const {
    if (inode && other.inode) return *inode == *other.inode;
    return !resolved.empty() && resolved == other.resolved;
  }
};

Identity identity(const std::string& path) {
  Identity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) id.inode = std::make_pair(st.st_dev, st.st_ino);
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (!ec) id.resolved = resolved.lexically_normal().string();
  return id;
}

}  // namespace

void refuse_overwrites(const std::vector<OutputFile>& outputs, const std::vector<std::string>& inputs) {
  std::vector<Identity> input_ids;
  for (const std::string& in : inputs) input_ids.push_back(identity(in));
  std::vector<Identity> output_ids;
  for (const OutputFile& out : outputs) {
    const Identity id = identity(out.path);
    for (size_t i = 0; i < inputs.size(); ++i)
      if (id.same_as(input_ids[i]))
        throw HostError("the " + out.what + " '" + out.path + "' would overwrite '" + inputs[i] +
                        "', which the player reads; choose another name");
    for (size_t k = 0; k < output_ids.size(); ++k)
      if (id.same_as(output_ids[k]))
        throw HostError("the " + outputs[k].what + " '" + outputs[k].path + "' and the " + out.what + " '" +
                        out.path + "' are the same file; choose another name for one of them");
    output_ids.push_back(id);
  }
}

}  // namespace host
