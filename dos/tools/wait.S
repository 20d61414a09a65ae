// WAIT.COM: waits half a second (nine ticks of the BIOS time of day), so
// that the sound DOSBox's mixer still holds when a run's last program ends
// reaches its output before DOSBox quits. Exit status 0.
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        xorb    %ah, %ah              // ticks since midnight into CX:DX
        int     $0x1A
        movw    %dx, %bx
        addw    $9, %bx
1:      sti
        xorb    %ah, %ah
        int     $0x1A
        movw    %dx, %ax
        subw    %bx, %ax
        js      1b                    // not yet nine ticks on
        movw    $0x4C00, %ax
        int     $0x21
