// Sizes of the DOS build's own areas, shared by its assembly and its C++.
#pragma once

// The main line's stack (start.S).
#define DOS_MAIN_STACK_BYTES 3072

// Interrupt stacks (entry.S): a routine entered while the machine stands on a
// stack outside the program's segment (inside DOS, the BIOS or another
// program's handler) runs on the next free one of these. Each such entry that
// is still running holds one; a routine entered on the program's own stack
// goes on below the interrupted code's frames instead.
#define DOS_INTERRUPT_STACKS 3
#define DOS_INTERRUPT_STACK_BYTES 1024

// Entry stubs for the program's native routines (routines.cpp, entry.S).
#define DOS_ROUTINE_SLOTS 16
#define DOS_ROUTINE_STUB_BYTES 4

// dos_far_call's ways of entering the target.
#define DOS_CALL_PUSH_FLAGS 1  // pushf first: the target returns with iret
#define DOS_CALL_CLEAR_IF 2    // then cli, as int n does
