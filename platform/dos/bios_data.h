// The BIOS data area at 0040:0000, as far as the programs, the DOS helpers of the tests and the
// emulated PC's BIOS use it.
#pragma once

#include <stdint.h>

enum : uint16_t {
  BIOS_DATA = 0x0040,          // its segment
  BDA_EQUIPMENT = 0x10,        // word: installed hardware; bits 4-5 the initial video mode
  BDA_MEMORY_KIB = 0x13,       // word: KiB of conventional memory
  BDA_KEYBOARD_HEAD = 0x1A,    // word: the offset of the next key in the keyboard buffer
  BDA_KEYBOARD_TAIL = 0x1C,    // word: where the next key goes
  BDA_KEYBOARD_BUFFER = 0x1E,  // 16 words: the buffer of the original PC BIOS
  BDA_KEYBOARD_BUFFER_END = 0x3E,
  BDA_VIDEO_MODE = 0x49,      // byte
  BDA_SCREEN_COLUMNS = 0x4A,  // word
  BDA_PAGE_BYTES = 0x4C,      // word: bytes per video page
  BDA_PAGE_START = 0x4E,      // word: the active page's offset in video memory
  BDA_CURSOR_PAGE0 = 0x50,    // byte column, byte row (from 0) of page 0; 7 more pages follow
  BDA_CURSOR_SHAPE = 0x60,    // word: start scan line in the high byte, end in the low
  BDA_ACTIVE_PAGE = 0x62,     // byte
  BDA_CRT_PORT = 0x63,        // word: the CRT controller's index port
  BDA_KEYBOARD_START =
      0x80,                 // word: the keyboard ring's bounds (AT BIOS); 0x1E to 0x3E when absent
  BDA_KEYBOARD_END = 0x82,  // word
  BDA_SCREEN_ROWS = 0x84,   // byte: rows - 1 (EGA and later)
  BDA_CHAR_HEIGHT = 0x85,   // word: scan lines per character
};
