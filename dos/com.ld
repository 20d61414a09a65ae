/* The layout of a .COM (the DOSBox tests' helpers in dos/tools/): one 64 KiB
 * segment that DOS loads at PSP:0100h with CS = DS = ES = SS = the PSP's
 * segment. The file holds the code, the constant data and the initialised
 * data; any uninitialised data and stacks follow in memory. Offsets are
 * offsets in that segment, so every pointer of the program is below 64 KiB. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* No code runs before the program's entry but the start-up's own. */
  .init_array : { *(.init_array* .ctors* .preinit_array*) }
  .fini_array : { *(.fini_array* .dtors*) }
  __file_end = .;

  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  /* Stacks last: the start-up stands on the main-line stack while it
   * clears .bss. */
  .stack (NOLOAD) : ALIGN(16) {
    *(.stack .stack.*)
    . = ALIGN(16);
  }
  __image_end = .;
  /* The memory block the program keeps, in paragraphs from the PSP. */
  __image_paragraphs = (__image_end + 15) / 16;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
  }
}

/* A stack pointer of FFFEh and up would put the far end of a word access past
 * the segment's last byte; keep everything well under it. */
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
       ".COM: a static object needs code run before or after the program")
ASSERT(__image_end <= 0xFFF0, ".COM: code, data and stacks do not fit one 64 KiB segment")
