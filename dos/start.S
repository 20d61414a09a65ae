// The start-up of KORVUN.EXE. DOS enters at the code's first byte (CS:0000h)
// with DS = ES = the PSP's segment and SS:SP at the top of the main-line
// stack, SS being the data segment, as the header asks; it has given the
// program the memory the header asks for past the load module (the
// uninitialised data and the stacks). The start-up makes DS = ES = SS, keeps
// the data segment where the entry stubs find it, clears the uninitialised
// data and the stacks, gives every paragraph past the program back to DOS
// (int 21h 4Ah) so that the far heap can allocate it, and calls dos_start
// with the PSP's segment; dos_start never returns.
#include "dos/layout.h"

        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
        movw    %es, %bx              // the PSP
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %cs:dos_data_segment
        // All 32 bits of the stack pointer: the compiler's code addresses
        // the stack through ESP.
        cli
        movl    $dos_main_stack_top, %esp
        sti

        // Nothing is on the stacks yet: they are cleared with the data, so
        // that the deepest byte each has held can be found afterwards.
        movw    $__bss_start, %di
        movw    $__data_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        movw    %bx, %es
        movw    %bx, %si
        movw    $__program_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        movw    %ds, %ax
        movw    %ax, %es

        xorl    %ebp, %ebp
        movzwl  %si, %eax
        calll   dos_start             // (the PSP's segment in EAX)
        // dos_start ends the program through DOS; should it come back, so
        // does the program.
        movw    $0x4C00, %ax
        int     $0x21

// The main line's stack: the player, each request it makes and whatever an
// interrupt taken meanwhile puts on it.
        .section .stack.main, "aw", @nobits
        .balign 16
        .globl  dos_main_stack
dos_main_stack:
        .space  DOS_MAIN_STACK_BYTES
        .globl  dos_main_stack_top
dos_main_stack_top:
