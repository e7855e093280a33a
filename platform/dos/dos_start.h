// The start and the end of a DOS program, and what entry.S and the C++ side share. entry.S
// includes this header too: only the preprocessor's part is for the assembler.
#pragma once

// How many interrupt entry stubs entry.S holds.
#define DOS_ISR_STUBS 4

#ifndef __ASSEMBLER__
#include <stdint.h>

extern "C" {
// Called by the start-up code with the PSP's segment, once .bss is cleared and the constructors
// have run: takes argument 0 and the command tail and hands them to program_start.
[[noreturn]] void dos_start(uint32_t psp_segment);

// The entry of a user break (int 23h) and of a divide error (int 0), and what it calls.
void dos_break_entry();
[[noreturn]] void dos_break();
}

// The PSP's segment, as the start-up found it.
uint16_t dos_psp();
#endif
