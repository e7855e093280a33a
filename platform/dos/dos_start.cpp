// Program start and end on DOS: argument 0 from the environment block, the command tail from the
// PSP, the program's own handlers of a user break and a divide error.
#include "platform/dos/dos_start.h"

#include "board/platform.h"
#include "platform/dos/dos.h"
#include "platform/dos/psp.h"

namespace {

enum : uint8_t {
  VECTOR_DIVIDE_ERROR = 0x00,
  VECTOR_USER_BREAK = 0x23,
};

uint16_t g_psp;
far_addr_t g_divide_error_vector;  // as found at start, put back at the end
char g_tail[PSP_TAIL_BYTES];
char g_argv0[ENV_PATH_MAX + 1];

uint16_t copy_tail(uint16_t psp) {
  uint8_t length = dos::peekb(psp, PSP_TAIL_LENGTH);
  if (length > PSP_TAIL_BYTES) length = PSP_TAIL_BYTES;
  for (uint8_t i = 0; i < length; ++i)
    g_tail[i] = (char)dos::peekb(psp, (uint16_t)(PSP_TAIL + i));
  return length;
}

// The program's path follows the environment strings (see psp.h).
void copy_argv0(uint16_t psp) {
  g_argv0[0] = '\0';
  const uint16_t env = dos::peekw(psp, PSP_ENVIRONMENT);
  if (env == 0) return;
  uint16_t off = 0;
  while (dos::peekb(env, off) != 0) {  // one "NAME=value" string per pass
    while (dos::peekb(env, off) != 0) {
      if (++off >= ENV_MAX_BYTES) return;
    }
    ++off;
  }
  ++off;                                  // the empty string
  if (dos::peekw(env, off) == 0) return;  // no path (DOS 2)
  off = (uint16_t)(off + 2);
  for (uint8_t i = 0; i < ENV_PATH_MAX; ++i) {
    const char c = (char)dos::peekb(env, (uint16_t)(off + i));
    g_argv0[i] = c;
    if (c == '\0') return;
  }
  g_argv0[ENV_PATH_MAX] = '\0';
}

}  // namespace

uint16_t dos_psp() {
  return g_psp;
}

void dos_start(uint32_t psp_segment) {
  g_psp = (uint16_t)psp_segment;
  const uint16_t tail_length = copy_tail(g_psp);
  copy_argv0(g_psp);

  // Both end the program through program_break: the program's cleanup runs, standard output is
  // written out, and the end restores the divide-error vector. DOS puts int 23h back itself.
  const far_addr_t break_entry = dos::far_address((const void *)dos_break_entry);
  g_divide_error_vector = get_vector(VECTOR_DIVIDE_ERROR);
  set_vector(VECTOR_DIVIDE_ERROR, break_entry);
  set_vector(VECTOR_USER_BREAK, break_entry);

  program_start(g_argv0, g_tail, tail_length);
}

void dos_break() {
  program_break();
}

void plat_exit(uint8_t status) {
  set_vector(VECTOR_DIVIDE_ERROR, g_divide_error_vector);
  dos::terminate(status);
}
