// TONE.COM: starts a steady 8,008 Hz square wave on the PC speaker (timer
// channel 2 in mode 3 with divisor 149, port 61h's speaker bits set) and
// leaves it sounding for the rest of the DOSBox run. The DOSBox tests play it
// under a song: its frequency in DOSBox's recording is the recording's own
// clock (DOSBox's mixer makes a little more or less sound than the emulated
// time asks for), which a song's length there is then measured against.
// Exit status 0.
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        movb    $0xB6, %al            // channel 2, low then high byte, mode 3, binary
        outb    %al, $0x43
        movb    $149, %al
        outb    %al, $0x42
        xorb    %al, %al
        outb    %al, $0x42
        inb     $0x61, %al
        orb     $0x03, %al
        outb    %al, $0x61
        movw    $0x4C00, %ax
        int     $0x21
