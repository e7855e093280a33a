// Real-mode building blocks of the DOS platform: port access, far memory, and calls of the DOS
// (int 21h) and video BIOS (int 10h) services. Each is one short inline-asm statement with exact
// constraints; everything else is written in C++ on top of them.
//
// The program runs in the tiny model with DS = ES = SS = CS. The compiled code never uses FS or
// GS, so far memory is reached through FS; the interrupt entry stubs keep FS and GS as found.
#pragma once

#include <stdint.h>

namespace dos {

// ---------------------------------------------------------------------------------------------
// Ports

inline void outb(uint8_t value, uint16_t port) {
  asm volatile("outb %0, %1" : : "a"(value), "dN"(port));
}

inline uint8_t inb(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "dN"(port));
  return value;
}

// ---------------------------------------------------------------------------------------------
// Segments and far memory. An offset is passed zero-extended, as 32-bit addressing needs.

inline uint16_t code_segment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

inline uint8_t peekb(uint16_t seg, uint16_t off) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(seg), "r"((uint32_t)off));
  return value;
}

inline uint16_t peekw(uint16_t seg, uint16_t off) {
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(value) : "r"(seg), "r"((uint32_t)off));
  return value;
}

inline void pokew(uint16_t seg, uint16_t off, uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
               :
               : "r"(seg), "r"((uint32_t)off), "r"(value)
               : "memory");
}

// ---------------------------------------------------------------------------------------------
// Service calls. The four general registers go in and come back; the carry flag is returned
// where the service reports failure in it. DS and ES stay the program's.

struct Regs {
  uint16_t ax, bx, cx, dx;
};

inline bool int21(Regs &r) {
  bool carry;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
               :
               : "memory");
  return carry;
}

// Some video BIOSes lose BP, SI, DI or a segment register in their scroll and write services.
inline void int10(Regs &r) {
  asm volatile(
      "pushl %%ebp\n\tpushw %%ds\n\tpushw %%es\n\tint $0x10\n\tpopw %%es\n\tpopw %%ds\n\tpopl %%ebp"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
      :
      : "esi", "edi", "memory", "cc");
}

// DOS service 35h: the vector's handler address, returned in ES:BX.
inline uint32_t get_vector(uint8_t vector) {
  uint16_t seg, off;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=c"(seg), "=b"(off)
               : "a"((uint16_t)(0x3500u | vector)));
  return (uint32_t)seg << 16 | off;
}

// DOS service 25h: the handler address goes in DS:DX.
inline void set_vector(uint8_t vector, uint32_t handler) {
  asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"((uint16_t)(0x2500u | vector)), "b"((uint16_t)(handler >> 16)),
                 "d"((uint16_t)handler)
               : "memory");
}

// DOS service 4Ch: the end of the process.
[[noreturn]] inline void terminate(uint8_t status) {
  asm volatile("int $0x21" : : "a"((uint16_t)(0x4C00u | status)));
  __builtin_unreachable();
}

// An offset in the program's segment as a 16-bit register value.
inline uint16_t offset_of(const volatile void *p) {
  return (uint16_t)(uintptr_t)p;
}

// The far address (segment in the upper 16 bits) of code or data in the program's segment.
inline uint32_t far_address(const volatile void *p) {
  return (uint32_t)code_segment() << 16 | offset_of(p);
}

}  // namespace dos
