// The MZ executable format of DOS: the header, the load module and its relocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct MzImage {
  std::vector<uint8_t> load_module;  // what DOS copies to the load segment
  // Far pointers to patch: each word at (segment, offset) relative to the load segment gets the
  // load segment added.
  std::vector<std::pair<uint16_t, uint16_t>> relocations;
  uint16_t min_extra_paragraphs = 0, max_extra_paragraphs = 0;
  uint16_t ss = 0, sp = 0, cs = 0, ip = 0;  // SS and CS relative to the load segment
};

// Reads an MZ file; throws std::runtime_error naming what is wrong with it.
MzImage parse_mz(const std::vector<uint8_t> &file);

// A small MZ file for hand-made programs: a 32-byte header without relocations and `code`,
// entered at its first byte, 64 KiB of memory beyond it, the stack at SS = CS, SP = FFFEh.
std::vector<uint8_t> build_mz(const std::vector<uint8_t> &code);

}  // namespace emu
