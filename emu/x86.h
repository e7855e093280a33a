// The few facts of the 8086 instruction set and flags that the emulated PC's DOS and BIOS need.
#pragma once

#include <cstdint>

namespace emu::x86 {

// Opcodes.
constexpr uint8_t kInt = 0xCD;  // int imm8
constexpr uint8_t kIret = 0xCF;
constexpr uint8_t kRetf = 0xCB;
constexpr uint8_t kRetfImm = 0xCA;  // retf imm16
constexpr uint8_t kSti = 0xFB;
constexpr uint8_t kHlt = 0xF4;

// FLAGS.
constexpr uint32_t kFlagCarry = 0x0001;
constexpr uint32_t kFlagTrap = 0x0100;
constexpr uint32_t kFlagInterrupt = 0x0200;
constexpr uint32_t kFlagsAtStart = 0x0202;  // IF and the bit that always reads 1

// Interrupt vectors.
constexpr uint8_t kVectorDivideError = 0x00;
constexpr uint8_t kVectorVideo = 0x10;
constexpr uint8_t kVectorTerminate = 0x20;
constexpr uint8_t kVectorDos = 0x21;
constexpr uint8_t kVectorTerminateAddress = 0x22;  // then int 23h and 24h: kept in the PSP
constexpr uint8_t kVectorUserBreak = 0x23;

// The real-mode linear address of segment:offset, in the first MiB plus the wrap.
constexpr uint32_t linear(uint16_t segment, uint16_t offset) {
  return static_cast<uint32_t>(segment) * 16u + offset;
}

}  // namespace emu::x86
