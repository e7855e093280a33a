// The processes of the emulated PC's DOS: the memory blocks of conventional memory (services 48h,
// 49h and 4Ah), EXEC of a program from drive C: (4B00h), the end of a child that returns to its
// parent, and the child's exit code (4Dh).
//
// DOS keeps its memory arena as a chain of control blocks in memory; this one keeps the blocks on
// the host, so a program sees the same segments and sizes but no control block in front of them.
// A process owns its environment, its program block and what it allocated; they are freed when it
// ends. Drive C: is a directory of the host, its file names taken in any case.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "emu/dos_machine.h"
#include "emu/mz_image.h"
#include "emu/psp.h"
#include "emu/x86.h"

namespace emu {

namespace {

using x86::linear;

constexpr uint16_t kPspParagraphs = PSP_SIZE / 16;
constexpr size_t kPathMax = 127;

// The registers that a parent gets back when its child ends.
constexpr int kKeptRegisters[] = {UC_X86_REG_EAX,    UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                  UC_X86_REG_ESI,    UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                                  UC_X86_REG_EFLAGS, UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_SS,
                                  UC_X86_REG_FS,     UC_X86_REG_GS};
static_assert(std::size(kKeptRegisters) == DosMachine::kKeptRegisterCount);

uint16_t paragraphs_for(size_t bytes) {
  return static_cast<uint16_t>((bytes + 15) / 16);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Memory blocks

// The largest run of free paragraphs, and where the first run of at least `wanted` starts.
DosMachine::FreeSpace DosMachine::free_space(uint16_t wanted) const {
  FreeSpace space;
  uint16_t from = kEnvironmentSegment;
  auto gap = [&](uint16_t to) {
    const auto size = static_cast<uint16_t>(to - from);
    space.largest = std::max(space.largest, size);
    if (!space.first_fit && size >= wanted) space.first_fit = from;
  };
  for (const MemoryBlock &b : blocks_) {  // kept in the order of their segments
    gap(b.segment);
    from = static_cast<uint16_t>(b.segment + b.paragraphs);
  }
  gap(kMemoryTop);
  return space;
}

std::optional<uint16_t> DosMachine::allocate(uint16_t paragraphs, uint16_t owner) {
  const FreeSpace space = free_space(paragraphs);
  if (!space.first_fit || paragraphs == 0) return std::nullopt;
  const MemoryBlock block{*space.first_fit, paragraphs, owner};
  blocks_.insert(std::upper_bound(blocks_.begin(), blocks_.end(), block,
                                  [](const MemoryBlock &a, const MemoryBlock &b) {
                                    return a.segment < b.segment;
                                  }),
                 block);
  return block.segment;
}

std::vector<DosMachine::MemoryBlock>::iterator DosMachine::block_at(uint16_t segment) {
  return std::find_if(blocks_.begin(), blocks_.end(),
                      [&](const MemoryBlock &b) { return b.segment == segment; });
}

void DosMachine::fail_service(DosError error) {
  set_reg16(UC_X86_REG_AX, static_cast<uint16_t>(error));
  set_carry(true);
}

// 48h: BX paragraphs; the block's segment in AX, or the largest free block's size in BX.
void DosMachine::dos_allocate() {
  const uint16_t paragraphs = reg16(UC_X86_REG_BX);
  if (const auto segment = allocate(paragraphs, current_psp())) {
    set_reg16(UC_X86_REG_AX, *segment);
    set_carry(false);
    return;
  }
  set_reg16(UC_X86_REG_BX, free_space(0).largest);
  fail_service(DosError::kNoMemory);
}

// 49h: the block at ES.
void DosMachine::dos_free() {
  const auto block = block_at(reg16(UC_X86_REG_ES));
  if (block == blocks_.end()) return fail_service(DosError::kInvalidBlock);
  blocks_.erase(block);
  set_carry(false);
}

// 4Ah: the block at ES made BX paragraphs long, if the free memory after it allows; otherwise the
// most that it can have in BX.
void DosMachine::dos_resize() {
  const auto block = block_at(reg16(UC_X86_REG_ES));
  if (block == blocks_.end()) return fail_service(DosError::kInvalidBlock);
  const uint16_t next = block + 1 == blocks_.end() ? kMemoryTop : (block + 1)->segment;
  const auto most = static_cast<uint16_t>(next - block->segment);
  const uint16_t wanted = reg16(UC_X86_REG_BX);
  if (wanted > most || wanted == 0) {
    set_reg16(UC_X86_REG_BX, most);
    return fail_service(DosError::kNoMemory);
  }
  block->paragraphs = wanted;
  set_carry(false);
}

// ---------------------------------------------------------------------------------------------
// Drive C:

std::optional<std::vector<uint8_t>> DosMachine::read_drive_file(const std::string &dos_path,
                                                                std::string *full_path,
                                                                DosError *error) const {
  std::string path;
  for (const char c : dos_path)
    path += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (path.rfind("C:", 0) == 0) path.erase(0, 2);
  if (!path.empty() && path[0] == '\\') path.erase(0, 1);
  *error = DosError::kPathNotFound;
  if (path.empty() || path.find_first_of("\\/:") != std::string::npos || drive_c_.empty()) {
    return std::nullopt;
  }
  *full_path = "C:\\" + path;
  *error = DosError::kFileNotFound;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(drive_c_, ec)) {
    std::string name = entry.path().filename().string();
    for (char &c : name)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != path || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// EXEC

// The environment of a child: the strings of the block at `segment`, then a count of 1 and the
// child's path.
std::string DosMachine::child_environment(uint16_t segment, const std::string &path) {
  std::string strings;
  const uint32_t at = linear(segment, 0);
  for (uint16_t i = 0; i + 1 < ENV_MAX_BYTES; ++i) {
    const auto c = static_cast<char>(peek(at + i));
    if (c == '\0' && (strings.empty() || strings.back() == '\0')) break;
    strings += c;
  }
  if (strings.empty()) strings += '\0';  // an environment with no strings
  return strings + '\0' + '\1' + '\0' + path + '\0';
}

// 4B00h: DS:DX the program's path, ES:BX the parameter block (environment segment, command
// tail, two FCBs). The child is built here; the switch to it is made between two runs of the
// emulator (start_child).
void DosMachine::dos_exec() {
  if (static_cast<uint8_t>(reg16(UC_X86_REG_AX)) != 0x00) {
    return fail_service(DosError::kInvalidFunction);
  }
  std::string dos_path;
  const uint32_t name = linear(reg16(UC_X86_REG_DS), reg16(UC_X86_REG_DX));
  for (uint32_t i = 0; i < kPathMax; ++i) {
    const auto c = static_cast<char>(peek(name + i));
    if (c == '\0') break;
    dos_path += c;
  }
  const uint32_t block = linear(reg16(UC_X86_REG_ES), reg16(UC_X86_REG_BX));
  uint16_t env_source = peek16(block);
  const uint32_t tail_at = linear(peek16(block + 4), peek16(block + 2));

  std::string full_path;
  DosError error{};
  const auto file = read_drive_file(dos_path, &full_path, &error);
  if (!file) return fail_service(error);
  MzImage image;
  try {
    image = parse_mz(*file);
  } catch (const std::runtime_error &) {
    return fail_service(DosError::kBadFormat);
  }

  if (env_source == 0) env_source = peek16(linear(current_psp(), PSP_ENVIRONMENT));
  const std::string environment = child_environment(env_source, full_path);
  const auto env = allocate(paragraphs_for(environment.size()), 0);
  if (!env) return fail_service(DosError::kNoMemory);
  const uint32_t image_paragraphs = paragraphs_for(image.load_module.size());
  const uint32_t needed = kPspParagraphs + image_paragraphs + image.min_extra_paragraphs;
  const uint16_t largest = free_space(0).largest;
  if (needed > largest) {
    blocks_.erase(block_at(*env));
    return fail_service(DosError::kNoMemory);
  }
  const auto size = static_cast<uint16_t>(
      std::min<uint32_t>(largest, kPspParagraphs + image_paragraphs + image.max_extra_paragraphs));
  const uint16_t psp = *allocate(size, 0);
  block_at(psp)->owner = psp;
  block_at(*env)->owner = psp;
  load_bytes(linear(*env, 0), environment.data(), environment.size(), "write the environment");

  std::string tail;
  const auto tail_length = std::min<uint8_t>(peek(tail_at), PSP_TAIL_BYTES - 1);
  for (uint8_t i = 0; i < tail_length; ++i)
    tail += static_cast<char>(peek(tail_at + 1 + i));
  start_process(image, psp, *env, static_cast<uint16_t>(psp + size), tail);
  poke16(linear(psp, PSP_PARENT), current_psp());
  stop(Action::kExec);
}

// Between runs: the parent's registers are kept, and the child starts as DOS starts a program.
void DosMachine::start_child() {
  Process child;
  child.psp = pending_.psp;
  for (size_t i = 0; i < std::size(kKeptRegisters); ++i)
    uc_reg_read(uc_, kKeptRegisters[i], &child.parent_registers[i]);
  child.parent_cs = cs_;
  child.parent_ip = ip_;
  processes_.push_back(child);
  enter_process();
}

// As a process ends, DOS puts back the terminate, break and critical-error vectors that its PSP
// kept from the start. The last one ends the run; a child's parent goes on after its EXEC call.
std::optional<sim::RunEnd> DosMachine::end_process(uint8_t how) {
  const uint16_t psp = current_psp();
  for (uint8_t i = 0; i < PSP_VECTORS_KEPT; ++i) {
    const uint32_t v = peek32(linear(psp, static_cast<uint16_t>(PSP_TERMINATE_VECTOR + 4 * i)));
    const auto n = static_cast<uint8_t>(x86::kVectorTerminateAddress + i);
    bench_.restore_vector(n, v);
    write_vector(n, v);
  }
  if (processes_.size() <= 1) return sim::RunEnd{sim::EndReason::kProgramEnded, exit_status_};

  child_exit_code_ = static_cast<uint16_t>(how << 8 | exit_status_);
  blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(),
                               [&](const MemoryBlock &b) { return b.owner == psp; }),
                blocks_.end());
  const Process child = processes_.back();
  processes_.pop_back();
  for (size_t i = 0; i < std::size(kKeptRegisters); ++i) {
    uint32_t value = child.parent_registers[i];
    if (kKeptRegisters[i] == UC_X86_REG_EFLAGS) value &= ~x86::kFlagCarry;  // EXEC succeeded
    uc_reg_write(uc_, kKeptRegisters[i], &value);
  }
  cs_ = child.parent_cs;
  ip_ = child.parent_ip;
  set_reg16(UC_X86_REG_CS, cs_);
  return std::nullopt;
}

// 4Dh: how the last child ended, once.
void DosMachine::dos_exit_code() {
  set_reg16(UC_X86_REG_AX, child_exit_code_);
  child_exit_code_ = 0;
  set_carry(false);
}

uint16_t DosMachine::current_psp() const {
  return processes_.back().psp;
}

}  // namespace emu
