// ESCAT.COM N: stays resident and presses Esc N ticks of the BIOS time of
// day later (about 18.2 a second, fewer or more as the program that runs
// meanwhile lets the timer reach the BIOS): from the user timer interrupt
// (1Ch), it puts Esc into the BIOS keyboard buffer (int 16h, AH = 05h). So a
// test can end, at about a given time, a program that plays until Esc (a
// looped song), where KEYS.COM's keys would be read at once. It keeps its
// PSP and its handler, some 300 bytes, for the rest of the DOSBox run.
// Exit status 0 (through the stay-resident call), or 1 without a number.
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        jmp     install

// The resident part: the handler, its count and the vector it chains to.
        .balign 2
ticks_left:
        .word   0
previous:
        .long   0
handler:
        cmpw    $0, %cs:ticks_left
        je      1f
        decw    %cs:ticks_left
        jnz     1f
        pushw   %ax
        pushw   %cx
        movb    $0x05, %ah
        movw    $0x011B, %cx          // Esc: scan code 01h, character 1Bh
        int     $0x16
        popw    %cx
        popw    %ax
1:      ljmp    *%cs:previous
resident_end:

install:
        cld
        movw    $0x81, %si
        xorw    %bx, %bx              // the number
        xorw    %cx, %cx              // its digits
1:      lodsb
        cmpb    $' ', %al
        je      1b
2:      subb    $'0', %al
        cmpb    $9, %al
        ja      3f
        movzbw  %al, %di
        movw    %bx, %ax
        movw    $10, %dx
        mulw    %dx
        addw    %di, %ax
        movw    %ax, %bx
        incw    %cx
        lodsb
        jmp     2b
3:      testw   %cx, %cx
        jz      fail
        testw   %bx, %bx
        jz      fail
        movw    %bx, ticks_left

        movw    $0x351C, %ax          // the vector in force into ES:BX
        int     $0x21
        movw    %bx, previous
        movw    %es, previous + 2
        movw    $0x251C, %ax          // DS:DX = the handler
        movw    $handler, %dx
        int     $0x21

        movw    $resident_end + 15, %dx  // stay resident: the PSP and the handler
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21
