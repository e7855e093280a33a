// What DOS builds for a program it starts: the program segment prefix and the environment block.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/psp.h"

namespace emu {

struct ProcessStart {
  uint16_t psp_segment = 0;
  uint16_t environment_segment = 0;
  uint16_t memory_end = 0;  // the first segment past the program's block
  // int 22h, 23h and 24h as the program starts, which DOS puts back as it ends.
  std::array<uint32_t, PSP_VECTORS_KEPT> kept_vectors{};
  std::string tail;  // the command tail, without its carriage return
};

// The 256 bytes of the PSP; throws std::runtime_error for a tail longer than 126 characters.
std::vector<uint8_t> build_psp(const ProcessStart &start);

// The environment block: COMSPEC and PATH, an empty string, a count of 1 and the program's path.
// Throws std::runtime_error for a path longer than 127 characters.
std::string build_environment(const std::string &program_path);

}  // namespace emu
