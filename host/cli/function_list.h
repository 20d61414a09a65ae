// `korvun --list-functions`: the driver's functions, one a line, as a
// request script names them: number, name, the registers each reads and
// what it gives back.
//
//    1  sb_detect                                          -> AX: the DSP's IRQ line ...
//   24  file_read           dx:di=buffer bx=count          -> AX: the bytes read, 0 at the end
#pragma once

#include <string>

namespace host {

// The whole list (ends in a newline).
std::string function_list_text();

}  // namespace host
