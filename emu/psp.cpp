/*
 * Lays out, as plain bytes, the two blocks a DOS program finds at its start. build_psp begins with
 * zeros, so a field it does not set reads 0, and writes words low byte first. Both builders check
 * their text's length before building anything.
 */
#include "emu/psp.h"

#include <algorithm>
#include <stdexcept>

#include "emu/x86.h"

namespace emu {

namespace {

void put16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  put16(bytes, at, static_cast<uint16_t>(value));
  put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// Standard input, output and error on the console (system file 1), the auxiliary device (0) and
// the printer (2); the rest closed.
constexpr uint8_t kHandleClosed = 0xFF;
constexpr uint8_t kStartHandles[] = {1, 1, 1, 0, 2};

}  // namespace

std::vector<uint8_t> build_psp(const ProcessStart &start) {
  // The limit keeps one byte free for the carriage return stored after the tail, which the length
  // byte does not count.
  if (start.tail.size() >= PSP_TAIL_BYTES) {
    throw std::runtime_error("a command tail holds at most 126 characters");
  }
  std::vector<uint8_t> psp(PSP_SIZE, 0);
  psp[PSP_INT20] = x86::kInt;
  psp[PSP_INT20 + 1] = x86::kVectorTerminate;
  put16(psp, PSP_MEMORY_END, start.memory_end);
  for (size_t i = 0; i < start.kept_vectors.size(); ++i)
    put32(psp, PSP_TERMINATE_VECTOR + 4 * i, start.kept_vectors[i]);  // offset, segment
  std::fill(psp.begin() + PSP_HANDLE_TABLE, psp.begin() + PSP_HANDLE_TABLE + PSP_HANDLES,
            kHandleClosed);
  // This must follow the fill, which would otherwise close the five open handles again.
  std::copy(std::begin(kStartHandles), std::end(kStartHandles), psp.begin() + PSP_HANDLE_TABLE);
  put16(psp, PSP_ENVIRONMENT, start.environment_segment);
  put16(psp, PSP_HANDLE_COUNT, PSP_HANDLES);
  // The segment goes in the high half, so that put32 stores the offset first, as a far pointer
  // needs.
  put32(psp, PSP_HANDLE_POINTER, static_cast<uint32_t>(start.psp_segment) << 16 | PSP_HANDLE_TABLE);
  psp[PSP_DOS_CALL] = x86::kInt;
  psp[PSP_DOS_CALL + 1] = x86::kVectorDos;
  psp[PSP_DOS_CALL + 2] = x86::kRetf;
  // Eleven spaces cover the 8-character name and 3-character extension; the drive byte before them
  // stays 0.
  for (const int fcb : {PSP_FCB1, PSP_FCB2})  // blank file names
    std::fill(psp.begin() + fcb + 1, psp.begin() + fcb + 12, ' ');
  psp[PSP_TAIL_LENGTH] = static_cast<uint8_t>(start.tail.size());
  std::copy(start.tail.begin(), start.tail.end(), psp.begin() + PSP_TAIL);
  psp[PSP_TAIL + start.tail.size()] = '\r';
  return psp;
}

std::string build_environment(const std::string &program_path) {
  if (program_path.size() > ENV_PATH_MAX)
    throw std::runtime_error("the program's path is too long");
  // The zeros are appended as single characters because a string literal would be cut at its first
  // one; '\1' and '\0' form the 16-bit count.
  return std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\" + '\0' + '\0' + '\1' + '\0' +
         program_path + '\0';
}

}  // namespace emu
