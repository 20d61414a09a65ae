// KEYS.COM TEXT: puts the characters of TEXT into the BIOS keyboard buffer
// (int 16h, AH = 05h), as if they had been typed, so that the program run
// after it in the same DOSBox run finds them waiting. '~' stands for Esc.
// Exit status 0, or 1 when the buffer is full.
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
        movw    $0x81, %si
        movzbw  0x80, %bx             // the tail's length
        addw    %si, %bx              // its end
1:      lodsb
        cmpb    $' ', %al
        je      1b
        decw    %si
2:      cmpw    %bx, %si
        jae     done
        lodsb
        cmpb    $0x0D, %al
        je      done
        movb    %al, %cl
        xorb    %ch, %ch              // no scan code: the player reads characters
        cmpb    $'~', %al
        jne     3f
        movw    $0x011B, %cx          // Esc: scan code 01h, character 1Bh
3:      movb    $0x05, %ah
        int     $0x16
        testb   %al, %al
        jnz     full
        jmp     2b
done:
        movw    $0x4C00, %ax
        int     $0x21
full:
        movw    $0x4C01, %ax
        int     $0x21
