// SCRDUMP.COM FILE: writes the 80x25 text screen (the 4,000 bytes of
// character and attribute at B800:0000) to FILE, and the cursor's column and
// row after it (two more bytes). A run of a program in DOSBox ends with
// it, so that a test can read the screen the program left, which DOS
// redirection cannot capture (the program writes through the BIOS).
// Exit status 0, or 1 when the file cannot be written.
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
        // The command tail at PSP:81h: the first word is the file's name.
        movw    $0x81, %si
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'\t', %al
        je      1b
        leaw    -1(%si), %dx
        decw    %si
2:      lodsb
        cmpb    $' ', %al
        jbe     3f
        jmp     2b
3:      movb    $0, -1(%si)
        movw    %si, %cx
        decw    %cx
        cmpw    %dx, %cx
        je      fail                  // no name given

        movb    $0x03, %ah            // cursor of page 0 into DH:DL
        xorb    %bh, %bh
        pushw   %dx
        int     $0x10
        movw    %dx, cursor
        popw    %dx

        movb    $0x3C, %ah            // create, ordinary file
        xorw    %cx, %cx
        int     $0x21
        jc      fail
        movw    %ax, %bx

        pushw   %ds
        movw    $0xB800, %ax
        movw    %ax, %ds
        xorw    %dx, %dx
        movw    $4000, %cx
        movb    $0x40, %ah
        int     $0x21
        popw    %ds
        jc      fail

        movw    $cursor, %dx
        movw    $2, %cx
        movb    $0x40, %ah
        int     $0x21
        jc      fail

        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21

        .section .data, "aw", @progbits
cursor:                                // DL = column, DH = row, as int 10h gives them
        .word   0
