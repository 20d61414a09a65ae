// korvun's own lines on standard error. Whatever a message quotes (a word of
// the command line, a file name, a library's text) reaches the terminal only
// as printable text: control characters, C1 controls and bytes that are not
// UTF-8 are shown escaped (\x1b), so that no word can send the terminal an
// escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace host {

// `text` with every byte a terminal could act on escaped as \xHH; valid
// UTF-8 characters other than controls pass unchanged.
std::string printable(std::string_view text);

// Writes "korvun: MESSAGE\n" to standard error, the message made printable.
void say(std::string_view message);

// What is said of --input's sound on a machine without a Sound Blaster.
std::string unheard_input_note(std::string_view path);
// What is said when the default sound device cannot be had, for the reason
// `why`: the run goes on unheard.
std::string no_sound_device_note(std::string_view why);

}  // namespace host
