// The ways into and out of the program's native code.
//
// Entry stubs. routine_address hands out the far address of one stub per
// routine (routines.cpp keeps the table of routines). A stub is a near call
// of the common entry, so its return address tells which routine it stands
// for. The common entry is that of an interrupt handler: the frame is IP, CS
// and FLAGS, and it returns with iret.
//
// The common entry saves every register (all 32 bits: the interrupted code
// may be the program's own, which uses them) on the stack it finds, moves to
// a stack in the program's segment (the one in use if SS is already the
// program's, else the next free interrupt stack), sets DS = ES = SS = CS and
// clears DF, and calls the routine with a register image (struct Regs) built
// from the saved registers, FLAGS being the image its iret restores. IF is as
// the entry found it: clear for an interrupt. Afterwards the image goes back
// into the saved registers and the iret frame. Interrupts may nest: an
// interrupt taken while a routine runs enters on that routine's stack below
// its frames.
//
// dos_far_call leaves the program for a far routine (a DOS or BIOS service
// through its vector, a handler chained to, a driver's far entry) with the
// registers of an image, and brings the registers the routine returns back
// into it.
#include "dos/layout.h"

        .code16

// Offsets in the frame the common entry saves on the stack it finds, from
// that stack's SP after the last push.
#define F_EDI 0
#define F_ESI 4
#define F_EBP 8
#define F_EBX 16
#define F_EDX 20
#define F_ECX 24
#define F_EAX 28
#define F_ES 32
#define F_DS 34
#define F_ENTRY_FLAGS 36
#define F_STUB 38
#define F_FLAGS 44  // the FLAGS word of the iret frame (IP 40, CS 42)
// The same frame as the request entry saves it (IP 36, CS 38).
#define L_FLAGS 40

// Offsets in struct Regs.
#define R_AX 0
#define R_BX 2
#define R_CX 4
#define R_DX 6
#define R_SI 8
#define R_DI 10
#define R_BP 12
#define R_DS 14
#define R_ES 16
#define R_FLAGS 18
#define R_SIZE 20

        .section .text.dos_entry, "ax", @progbits
        .globl  dos_routine_stubs
dos_routine_stubs:
        .rept   DOS_ROUTINE_SLOTS
        callw   routine_common
        nop
        .endr

routine_common:
        pushfw
        cli
        pushw   %ds
        pushw   %es
        pushal
        movw    %sp, %si              // the saved frame, read back through ES = the old SS
        movl    %esp, %edi            // the whole old ESP, put back at the end
        movw    %ss, %dx
        movw    %cs:dos_data_segment, %ax
        movw    %ax, %ds
        movw    dos_interrupt_sp, %cx // the value to put back at the end
        cmpw    %ax, %dx
        je      1f
        // A stack outside the program: take the next interrupt stack.
        cmpw    $dos_interrupt_stacks, %cx
        jbe     interrupt_stacks_exhausted
        subw    $DOS_INTERRUPT_STACK_BYTES, dos_interrupt_sp
        movw    %ax, %ss
        movzwl  %cx, %esp
        jmp     2f
1:      movzwl  %sp, %esp
2:      pushw   %cx
        pushw   %dx
        pushl   %edi
        pushw   %si
        // The register image, built downwards from its last field.
        movw    %dx, %es
        pushw   %es:F_FLAGS(%si)
        pushw   %es:F_ES(%si)
        pushw   %es:F_DS(%si)
        pushw   %es:F_EBP(%si)
        pushw   %es:F_EDI(%si)
        pushw   %es:F_ESI(%si)
        pushw   %es:F_EDX(%si)
        pushw   %es:F_ECX(%si)
        pushw   %es:F_EBX(%si)
        pushw   %es:F_EAX(%si)
        // The routine's slot from the stub's return address.
        movw    %es:F_STUB(%si), %dx
        subw    $dos_routine_stubs + 3, %dx
        shrw    $2, %dx
        movzwl  %dx, %edx
        pushw   %es:F_ENTRY_FLAGS(%si)
        movw    %ax, %es
        movzwl  %sp, %eax
        addl    $2, %eax              // the image, above the flags word
        popfw
        cld
        calll   dos_routine_entry     // (Regs* image in EAX, slot in EDX)
        cli
        movw    %sp, %bp
        movw    R_SIZE(%bp), %si
        movw    R_SIZE + 6(%bp), %es
        popw    %es:F_EAX(%si)
        popw    %es:F_EBX(%si)
        popw    %es:F_ECX(%si)
        popw    %es:F_EDX(%si)
        popw    %es:F_ESI(%si)
        popw    %es:F_EDI(%si)
        popw    %es:F_EBP(%si)
        popw    %es:F_DS(%si)
        popw    %es:F_ES(%si)
        popw    %es:F_FLAGS(%si)
        popw    %si
        popl    %edi
        popw    %dx
        popw    %cx
        movw    %cx, dos_interrupt_sp
        movw    %dx, %ss
        movl    %edi, %esp
        popal
        popw    %es
        popw    %ds
        popfw
        leaw    2(%esp), %sp          // drop the stub's return address; flags kept
        iretw

// The driver's request interrupt, entered on the program's own stack (the
// player's requests): the common entry's work without its stack switch, its
// copies through ES or its slot, calling drv::request_dispatch with the
// register image built on the stack in place. A request keeps interrupts
// disabled throughout, and on a slow 386 the speaker's next sample comes
// some 105 instructions after the last: this entry takes 40 of them where
// the common one takes about 70. From another stack the request goes to the
// common entry, through the stub in dos_request_common (set by routines.cpp).
        .globl  dos_request_entry
dos_request_entry:
        pushw   %ax
        movw    %ss, %ax
        cmpw    %cs:dos_data_segment, %ax
        popw    %ax
        jne     9f
        pushw   %ds
        pushw   %es
        pushal
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %sp, %bp
        // The register image, built downwards from its last field (the
        // frame as the common entry saves it, F_* above, but for the
        // common entry's own words: FLAGS of the iret frame at L_FLAGS).
        pushw   L_FLAGS(%bp)
        pushw   F_ES(%bp)
        pushw   F_DS(%bp)
        pushw   F_EBP(%bp)
        pushw   F_EDI(%bp)
        pushw   F_ESI(%bp)
        pushw   F_EDX(%bp)
        pushw   F_ECX(%bp)
        pushw   F_EBX(%bp)
        pushw   F_EAX(%bp)
        movzwl  %sp, %eax
        cld
        calll   _ZN3drv16request_dispatchER4Regs
        popw    F_EAX(%bp)
        popw    F_EBX(%bp)
        popw    F_ECX(%bp)
        popw    F_EDX(%bp)
        popw    F_ESI(%bp)
        popw    F_EDI(%bp)
        popw    F_EBP(%bp)
        popw    F_DS(%bp)
        popw    F_ES(%bp)
        popw    L_FLAGS(%bp)
        popal
        popw    %es
        popw    %ds
        iretw
9:      ljmpw   *%cs:dos_request_common

        .balign 2
        .globl  dos_request_common
dos_request_common:
        .word   0, 0

// More routines entered from outside the program at once than there are
// interrupt stacks: running one would overwrite another's frames. Said on the
// screen, and the machine stops.
interrupt_stacks_exhausted:
        movw    $0xB800, %ax
        movw    %ax, %es
        movw    $exhausted_text, %si
        xorw    %di, %di
        movb    $0x4F, %ah
3:      lodsb
        testb   %al, %al
        jz      4f
        stosw
        jmp     3b
4:      cli
        hlt
        jmp     4b

// void dos_far_call(Regs* image /*EAX*/, uint32_t target /*EDX*/, uint32_t how /*ECX*/),
// regparm(3). target: offset in the low word, segment in the high word.
        .globl  dos_far_call
dos_far_call:
        pushal
        pushw   %ds
        pushw   %es
        testb   $DOS_CALL_PUSH_FLAGS, %cl
        jz      1f
        pushfw
1:      pushw   %cs
        pushw   $far_call_return
        pushl   %edx
        // Interrupts are disabled, as int n does, only at the jump itself: a
        // request's time with interrupts disabled is what a slow 386 loses
        // the speaker's samples in.
        movw    %cx, %di
        movw    %ax, %si
        movw    R_AX(%si), %ax
        movw    R_BX(%si), %bx
        movw    R_CX(%si), %cx
        movw    R_DX(%si), %dx
        movw    R_BP(%si), %bp
        movw    R_ES(%si), %es
        pushw   R_DS(%si)
        pushw   R_SI(%si)
        pushw   R_DI(%si)
        testw   $DOS_CALL_CLEAR_IF, %di
        popw    %di
        popw    %si
        popw    %ds
        jz      1f
        cli
1:      lretw
far_call_return:
        // SS:SP are the program's again, as the routine found them.
        pushfw
        pushw   %ds
        pushw   %si
        pushw   %bp
        movw    %sp, %bp
        pushw   %ss
        popw    %ds
        movw    8 + 4 + F_EAX(%bp), %si   // the image, from the saved EAX
        movw    %ax, R_AX(%si)
        movw    %bx, R_BX(%si)
        movw    %cx, R_CX(%si)
        movw    %dx, R_DX(%si)
        movw    %di, R_DI(%si)
        movw    %es, R_ES(%si)
        popw    R_BP(%si)
        popw    R_SI(%si)
        popw    R_DS(%si)
        popw    R_FLAGS(%si)
        popw    %es
        popw    %ds
        movzwl  %sp, %esp
        popal
        cld
        retl

// The data segment, for the stubs, which find only CS as they are entered;
// set by the start-up.
        .balign 2
        .globl  dos_data_segment
dos_data_segment:
        .word   0

        .section .rodata.dos_entry, "a", @progbits
exhausted_text:
        .asciz  " KORVUN: interrupts nested deeper than its interrupt stacks allow "

        .section .data.dos_entry, "aw", @progbits
        .balign 2
        .globl  dos_interrupt_sp
dos_interrupt_sp:
        .word   dos_interrupt_stacks_top

        .section .stack.interrupt, "aw", @nobits
        .balign 16
        .globl  dos_interrupt_stacks
dos_interrupt_stacks:
        .space  DOS_INTERRUPT_STACKS * DOS_INTERRUPT_STACK_BYTES
        .globl  dos_interrupt_stacks_top
dos_interrupt_stacks_top:
