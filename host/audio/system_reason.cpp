#include "host/audio/system_reason.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace host {

std::string system_reason(int err) {
  switch (err) {
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file has reached the largest size allowed";
    case EIO: return "an input/output error on the device";
    case EROFS: return "the file system is read-only";
    case 0: return "the system gave no reason";
    default: break;
  }
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace host
