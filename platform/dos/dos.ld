/*
 * One real-mode DOS executable in the tiny model: code, data, .bss and stack in one 64 KiB
 * segment, the segment DOS loads the image at (CS = DS = ES = SS, offsets from 0).
 *
 * The file is a 32-byte MZ header followed by the image (.text, .rodata, .data). The header has
 * no relocations: the start-up code takes its segment from CS. DOS gives the program exactly the
 * memory it needs beyond the file (minimum = maximum allocation), so the memory after it stays
 * free for other programs.
 *
 * .bss starts on a 4096-byte boundary, so that the data that interrupt handlers write never shares
 * a page with code. That is for benchsim's emulated PC, which runs these very files: in its CPU
 * emulator (Unicorn 2.0.1) every guest store to ordinary memory pays for code-invalidation
 * bookkeeping, so the emulated PC maps the pages past the program's file (.bss and the stack,
 * written all the time and never run) as memory whose stores skip it and which holds no code. A
 * page shared by code and .bss would stay ordinary memory, and the handlers' counters and buffers,
 * written thousands of times a second, would slow every emulated test. On a real PC the alignment
 * costs nothing: .bss takes no room in the file, and the program's memory grows by under 4 KiB.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1000;
MZ_HEADER_SIZE = 0x20;

SECTIONS
{
  /* The image: offsets from 0 in the segment, stored in the file right after the header. */
  . = 0;
  .text 0 : AT(MZ_HEADER_SIZE) {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .data : {
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __ctors_start = .;
    KEEP(*(.ctors .ctors.*))
    __ctors_end = .;
    . = ALIGN(16);
  }
  /* Empty in a static link of position-dependent code; kept here to be checked. */
  .got : { *(.got) *(.got.plt) *(.igot) *(.igot.plt) }
  .plt : { *(.plt) *(.iplt) }
  .rel.dyn : { *(.rel.*) }
  __image_end = .;

  .bss (NOLOAD) : ALIGN(4096) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  .stack (NOLOAD) : ALIGN(16) {
    . += STACK_SIZE;
    __stack_top = .;
  }

  /* The MZ header, placed first in the file; its address in the ELF file means nothing. */
  .mzheader 0x100000 : AT(0) {
    SHORT(0x5A4D)                                          /* "MZ" */
    SHORT((MZ_HEADER_SIZE + __image_end) % 512)            /* bytes in the last page */
    SHORT((MZ_HEADER_SIZE + __image_end + 511) / 512)      /* 512-byte pages in the file */
    SHORT(0)                                               /* relocations */
    SHORT(MZ_HEADER_SIZE / 16)                             /* header size in paragraphs */
    SHORT((__stack_top - __image_end + 15) / 16)           /* minimum extra paragraphs */
    SHORT((__stack_top - __image_end + 15) / 16)           /* maximum extra paragraphs */
    SHORT(0)                                               /* SS, relative to the image */
    SHORT(__stack_top)                                     /* SP */
    SHORT(0)                                               /* checksum, unused */
    SHORT(_start)                                          /* IP */
    SHORT(0)                                               /* CS, relative to the image */
    SHORT(0x1C)                                            /* relocation table offset */
    SHORT(0)                                               /* overlay number */
    LONG(0)                                                /* padding to 32 bytes */
  }

  /* Debugging information stays in the ELF file only. */
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.*) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_macro 0 : { *(.debug_macro) }

  /DISCARD/ : {
    *(.note .note.*)
    *(.comment)
    *(.eh_frame .eh_frame_hdr)
    /* The program ends through DOS service 4Ch and runs no destructors. */
    *(.fini_array .fini_array.* .dtors .dtors.*)
    *(.interp .dynamic .dynsym .dynstr .hash .gnu.hash)
  }
}

ASSERT(__ctors_end == __ctors_start, "constructors in .ctors are not run; use .init_array")
ASSERT(SIZEOF(.got) + SIZEOF(.plt) + SIZEOF(.rel.dyn) == 0, "no GOT, PLT or dynamic relocations")
ASSERT(SIZEOF(.mzheader) == MZ_HEADER_SIZE, "the MZ header must be 32 bytes")
ASSERT(__stack_top <= 0xFFF0, "the image, .bss and the stack do not fit in one 64 KiB segment")
ASSERT(_start < 0x10000, "the entry point must lie in the segment")
ASSERT(__bss_start % 4096 == 0, ".bss must start on a 4096-byte boundary")
