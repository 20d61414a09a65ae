// The BLASTER environment variable, as DOS users and DOSBox set their card
// ("A220 I7 D1 T4"): the base port (A, hex), the interrupt line (I), the DMA
// channel (D) and the card type (T: 1 and 3 an older Sound Blaster, 2, 4
// and 5 a Pro, 6 a Sound Blaster 16, played as a Pro). Its settings are the
// defaults of --sb-port, --sb-irq and --sound; an option given on the
// command line wins over the variable. Other letters (H, M, P, E of later
// cards) are read and have no use here.
#pragma once

#include <string>
#include <vector>

#include "host/cli/options.h"

namespace host {

struct BlasterResult {
  std::string error;               // one line when the value is malformed
  std::vector<std::string> notes;  // lines to say on standard error (a setting played otherwise)
};

// Applies `value` (the variable's text, or nullptr when it is not set) to
// the options the command line did not give.
BlasterResult apply_blaster(const char* value, Options& options);

}  // namespace host
