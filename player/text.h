// Small text routines of the command-line checks, on NUL-terminated words.
#pragma once

#include <cstddef>

#include "driver/core/machine.h"

// Number of characters before the NUL.
int text_length(const char* s);
// ASCII "a" to "z" to upper case, in place.
void text_upper(char* s);
// True when `needle` occurs anywhere in `s`.
bool text_contains(const char* s, const char* needle);
// True when the two are equal, ignoring the case of ASCII letters.
bool text_equal_ignoring_case(const char* a, const char* b);
// Copies `from` with its NUL into `to`, which holds `size` bytes; a text that
// does not fit is not copied and the result is false.
bool text_copy(char* to, size_t size, const char* from);
// Copies the NUL-terminated text at far address `from` into `to`, which holds
// `size` bytes (at least 1): a longer text is cut to size - 1 characters.
void text_copy_far(char* to, size_t size, FarAddr from);
