/* The layout of KORVUN.EXE, in the small model: two segments of up to 64 KiB
 * each. The code segment (CS) holds the code alone, from offset 0; the data
 * segment (DS = ES = SS) holds, from offset 16, the constant data, the
 * initialised data, then the uninitialised data (the runtime's, the player's
 * and the driver's records among it) and last the stacks. The data segment
 * begins at the paragraph after the code, both in the file's load module and
 * in memory, so no segment needs relocating: the start-up takes DS from the
 * SS that DOS sets from the header (dos/exe_file.py writes it). Offsets are
 * offsets in their own segment; a data address and a code address can be the
 * same number. The first 16 bytes of the data segment hold nothing, so that
 * no object lies at offset 0, the null pointer. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .text 0 : AT(0) {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_bytes = SIZEOF(.text);
  /* The data segment's paragraph, counted from the code segment's. */
  __data_paragraph = __code_bytes / 16;

  .rodata 16 : AT(__code_bytes + 16) { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* No code runs before the program's entry but the start-up's own. */
  .init_array : { *(.init_array* .ctors* .preinit_array*) }
  .fini_array : { *(.fini_array* .dtors*) }
  /* The end of what the file holds, as a data segment offset. */
  __data_file_end = .;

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
  __data_end = .;
  /* The memory block the program keeps, in paragraphs from the PSP. */
  __program_paragraphs = 16 + __data_paragraph + __data_end / 16;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
  }
}

ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
       "KORVUN.EXE: a static object needs code run before or after the program")
ASSERT(__code_bytes <= 0x10000, "KORVUN.EXE: the code does not fit its 64 KiB segment")
/* A stack pointer of FFFEh and up would put the far end of a word access past
 * the segment's last byte; keep everything well under it. */
ASSERT(__data_end <= 0xFFF0, "KORVUN.EXE: constant data, data and stacks do not fit their 64 KiB segment")
