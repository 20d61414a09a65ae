// The start-up of KORVUN.COM. DOS enters at PSP:0100h with CS = DS = ES = SS
// = the PSP's segment and the stack near the top of the segment. The start-up
// checks that DOS gave the program the memory its image needs, moves to the
// main-line stack at the end of the image, clears the uninitialised data and
// the stacks,
// gives every paragraph past the image back to DOS (int 21h 4Ah) so that the
// far heap can allocate it, and calls dos_start, which never returns.
#include "dos/layout.h"

        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
        // PSP:0002h holds the segment just past the memory DOS allocated.
        movw    %cs, %ax
        movw    0x0002, %bx
        subw    %ax, %bx
        cmpw    $__image_paragraphs, %bx
        jb      no_memory

        cli
        movl    $dos_main_stack_top, %esp
        sti

        // Nothing is on the stacks yet: they are cleared with the data, so
        // that the deepest byte each has held can be found afterwards.
        movw    $__bss_start, %di
        movw    $__image_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        movw    $__image_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21

        xorl    %ebp, %ebp
        calll   dos_start
        // dos_start ends the program through DOS; should it come back, so
        // does the program.
        movw    $0x4C00, %ax
        int     $0x21

no_memory:
        movw    $no_memory_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

        .section .rodata.start, "a", @progbits
no_memory_text:
        .ascii  "Not enough memory to run KORVUN.\r\n$"

// The main line's stack: the player, each request it makes and whatever an
// interrupt taken meanwhile puts on it.
        .section .stack.main, "aw", @nobits
        .balign 16
        .globl  dos_main_stack
dos_main_stack:
        .space  DOS_MAIN_STACK_BYTES
        .globl  dos_main_stack_top
dos_main_stack_top:
