#include "platform/dos/dos_process.h"

#include "platform/dos/dos.h"

// DOS 2 loses every register but CS:IP across EXEC, SS:SP included: the stack pointer is kept in
// the code segment, where it can be found with nothing else set up.
extern "C" uint32_t dos_exec_saved_esp;
uint32_t dos_exec_saved_esp;

bool dos_exec(const char *path, const DosExecBlock *block, uint16_t *error) {
  uint16_t ax = 0x4B00;
  bool carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movl %%esp, dos_exec_saved_esp\n\t"
      "int $0x21\n\t"
      "movw %%cs, %%si\n\t"
      "movw %%si, %%ss\n\t"
      "movl %%cs:dos_exec_saved_esp, %%esp\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "=@ccc"(carry)
      : "d"(path), "b"(block)
      : "ecx", "esi", "edi", "memory");
  *error = ax;
  return !carry;
}

uint16_t dos_child_exit_code() {
  dos::Regs r{0x4D00, 0, 0, 0};
  dos::int21(r);
  return r.ax;
}

bool dos_resize_block(uint16_t segment, uint16_t paragraphs) {
  bool carry;
  uint16_t ax = 0x4A00;
  asm volatile("pushw %%es\n\tmovw %w2, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax), "=@ccc"(carry)
               : "r"(segment), "b"(paragraphs)
               : "memory");
  return !carry;
}
