// MEMDUMP.COM FILE: writes the 160 KiB from its own PSP on to FILE. Run right
// after a program in the same DOSBox run, it is loaded where that program was
// and finds the memory as the program left it, past its own few bytes at the
// start: a test reads from it how deep the program's stacks went (an .EXE's
// PSP, its code segment and its data segment take at most 128.25 KiB).
// Exit status 0, or 1 when the file cannot be written.
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
        movw    $0x81, %si
1:      lodsb
        cmpb    $' ', %al
        je      1b
        leaw    -1(%si), %dx
2:      cmpb    $' ', %al
        jbe     3f
        lodsb
        jmp     2b
3:      movb    $0, -1(%si)
        movw    %si, %cx
        decw    %cx
        cmpw    %dx, %cx
        je      fail

        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        movw    $5, %si               // pieces of 32 KiB: DOS writes at most FFFFh bytes at once
        xorw    %dx, %dx
4:      movw    $0x8000, %cx
        movb    $0x40, %ah
        int     $0x21
        jc      fail
        movw    %ds, %ax              // the next piece's segment
        addw    $0x800, %ax
        movw    %ax, %ds
        decw    %si
        jnz     4b
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21
