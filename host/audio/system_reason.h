// Why the system refused a file operation, in the words of korvun's lines: a
// phrase of its own for what a full or failing disk gives, the C library's
// text (its first letter lowered) for anything else.
#pragma once

#include <string>

namespace host {

// The reason for the error number `err` (an errno value): ENOSPC is "no space
// left on the device".
std::string system_reason(int err);

}  // namespace host
