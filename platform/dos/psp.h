// The program segment prefix that DOS builds in front of a program, and the environment block it
// points to: the offsets that the emulated PC's DOS writes and the DOS start-up reads.
#pragma once

#include <stdint.h>

enum : uint16_t {
  PSP_INT20 = 0x00,             // int 20h: a return to offset 0 ends the program
  PSP_MEMORY_END = 0x02,        // word: the first segment past the program's memory block
  PSP_TERMINATE_VECTOR = 0x0A,  // dword: int 22h as the program started; 23h and 24h follow
  PSP_PARENT = 0x16,            // word: the PSP of the process that started this one
  PSP_HANDLE_TABLE = 0x18,      // 20 bytes: the process's file handles to system file numbers
  PSP_ENVIRONMENT = 0x2C,       // word: the segment of the environment block
  PSP_HANDLE_COUNT = 0x32,      // word: the size of the handle table
  PSP_HANDLE_POINTER = 0x34,    // dword: the handle table's address
  PSP_DOS_CALL = 0x50,          // int 21h; retf
  PSP_FCB1 = 0x5C,              // the first two arguments parsed as file control blocks
  PSP_FCB2 = 0x6C,
  PSP_TAIL_LENGTH = 0x80,  // byte: the length of the command tail
  PSP_TAIL = 0x81,         // the tail itself, ended by a carriage return
  PSP_SIZE = 0x100,
};

enum : uint8_t {
  PSP_HANDLES = 20,
  PSP_VECTORS_KEPT = 3,                  // int 22h, 23h and 24h
  PSP_TAIL_BYTES = PSP_SIZE - PSP_TAIL,  // 127: up to 126 characters and the carriage return
  // DOS 3 and later put the program's path after the environment strings (an empty string ends
  // them), behind a word count of further strings (1); a path holds at most 127 characters.
  ENV_PATH_MAX = 127,
};

enum : uint16_t {
  ENV_MAX_BYTES = 0x8000,  // an environment block is at most 32 KiB
};
