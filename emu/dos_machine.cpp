#include "emu/dos_machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "emu/mz_image.h"
#include "emu/psp.h"
#include "emu/x86.h"
#include "platform/dos/bios_data.h"
#include "sim/cpu_timing.h"

// Unicorn 2.0.1 gives a page that holds translated code and is written often a bitmap of its
// code bytes and never frees it when the engine closes: 512 bytes a page, once. orvauto's run
// (its int 21h entry writes its own data beside its code) makes one or two. LeakSanitizer is told
// of that one allocation, so that a leak of ours still fails the sanitized tests.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__lsan_default_suppressions() {
  return "leak:tb_invalidate_phys_page_fast\n";
}
#endif

namespace emu {

namespace {

using x86::linear;

constexpr uint32_t kMemoryBytes = 0x100000;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kVideoMemory = 0xB8000;
constexpr uint32_t kDefaultHandlerLinear =
    linear(sim::Bench::kDefaultHandler >> 16, sim::Bench::kDefaultHandler & 0xFFFF);

void check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("the emulator refused to ") + what + ": " +
                             uc_strerror(err));
  }
}

}  // namespace

DosMachine::DosMachine(sim::Bench &bench, const sim::MachineOptions &options,
                       bool count_instructions)
    : bench_(bench), loop_(bench, options), count_instructions_(count_instructions) {
  check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "start");
}

DosMachine::~DosMachine() {
  if (uc_ != nullptr) uc_close(uc_);
}

// ---------------------------------------------------------------------------------------------
// Registers and memory

uint16_t DosMachine::reg16(int reg) {
  uint32_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return static_cast<uint16_t>(value);
}

void DosMachine::set_reg16(int reg, uint16_t value) {
  uint32_t wide = value;
  uc_reg_write(uc_, reg, &wide);
}

void DosMachine::set_carry(bool carry) {
  uint32_t flags = 0;
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  flags = carry ? flags | x86::kFlagCarry : flags & ~x86::kFlagCarry;
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
}

// The guest's memory is this machine's own, mapped into the emulator: every store through the
// emulator costs it code-invalidation bookkeeping, so the data that DOS and the BIOS keep up to
// date all the time goes straight into it.
uint8_t &DosMachine::memory_at(uint32_t at) {
  at %= kMemoryBytes;
  if (at - kVideoMemory < sim::TextScreen::kPageBytes)
    return bench_.screen().page()[at - kVideoMemory];
  return memory_[at];
}

uint8_t DosMachine::peek(uint32_t at) {
  return memory_at(at);
}

void DosMachine::poke(uint32_t at, uint8_t value) {
  memory_at(at) = value;
}

// Unicorn 2.0.1 keeps no record of which pages hold translated code: every page of RAM counts as
// one that may, and each guest store to RAM allocates and frees a page collection to look for
// code to drop, whether the page holds any or not. Stores to device memory take no such path. So
// the pages that a program writes all the time and never runs (its uninitialised data and its
// stack, past the end of its file) are device memory, backed by the same bytes of this machine.
// The copies are of fixed sizes, each one move: a copy of the size given would call the library.
uint64_t DosMachine::data_page_read(uc_struct *, uint64_t offset, unsigned size, void *pages) {
  const auto &p = *static_cast<DataPages *>(pages);
  ++p.stats->data_loads;
  const uint8_t *at = p.bytes + offset;
  switch (size) {
    case 1:
      return *at;
    case 2: {
      uint16_t value;
      std::memcpy(&value, at, 2);
      return value;
    }
    case 4: {
      uint32_t value;
      std::memcpy(&value, at, 4);
      return value;
    }
    default: {
      uint64_t value;
      std::memcpy(&value, at, 8);
      return value;
    }
  }
}

void DosMachine::data_page_write(uc_struct *, uint64_t offset, unsigned size, uint64_t value,
                                 void *pages) {
  const auto &p = *static_cast<DataPages *>(pages);
  ++p.stats->data_stores;
  uint8_t *at = p.bytes + offset;
  switch (size) {
    case 1:
      *at = static_cast<uint8_t>(value);
      break;
    case 2: {
      const auto v = static_cast<uint16_t>(value);
      std::memcpy(at, &v, 2);
      break;
    }
    case 4: {
      const auto v = static_cast<uint32_t>(value);
      std::memcpy(at, &v, 4);
      break;
    }
    default:
      std::memcpy(at, &value, 8);
  }
}

void DosMachine::map_data_pages(uint32_t begin, uint32_t end) {
  begin = (begin + kPage - 1) & ~(kPage - 1);
  end = std::min((end + kPage - 1) & ~(kPage - 1), kVideoMemory);
  if (begin >= end) return;
  check(uc_mem_unmap(uc_, begin, end - begin), "unmap the data pages");
  DataPages &pages =
      data_pages_.emplace_back(DataPages{begin, end, memory_.data() + begin, &stats_});
  const uc_err err =
      uc_mmio_map(uc_, begin, end - begin, data_page_read, &pages, data_page_write, &pages);
  if (err != UC_ERR_OK) data_pages_.pop_back();
  check(err, "map the data pages");
}

// Code never runs from device memory: data pages that a program's image comes to overlap (one
// loaded where another's stack was) are plain memory again.
void DosMachine::load_bytes(uint32_t at, const void *bytes, size_t count, const char *what) {
  for (auto it = data_pages_.begin(); it != data_pages_.end();) {
    const uint32_t begin = it->begin, end = it->end;
    if (at >= end || at + count <= begin) {
      ++it;
      continue;
    }
    check(uc_mem_unmap(uc_, begin, end - begin), "unmap the data pages");
    check(uc_mem_map_ptr(uc_, begin, end - begin, UC_PROT_ALL, memory_.data() + begin),
          "map the data pages as memory");
    it = data_pages_.erase(it);
  }
  check(uc_mem_write(uc_, at, bytes, count), what);
}

uint16_t DosMachine::peek16(uint32_t at) {
  return static_cast<uint16_t>(peek(at) | peek(at + 1) << 8);
}

uint32_t DosMachine::peek32(uint32_t at) {
  return static_cast<uint32_t>(peek16(at) | peek16(at + 2) << 16);
}

void DosMachine::poke16(uint32_t at, uint16_t value) {
  poke(at, static_cast<uint8_t>(value));
  poke(at + 1, static_cast<uint8_t>(value >> 8));
}

// The vector table in the guest's memory follows the bench's: segment:offset, offset first.
void DosMachine::write_vector(uint8_t n, uint32_t address) {
  poke16(n * 4u, static_cast<uint16_t>(address));
  poke16(n * 4u + 2, static_cast<uint16_t>(address >> 16));
}

// ---------------------------------------------------------------------------------------------
// The PC as DOS hands it to a program

void DosMachine::map_memory() {
  memory_.assign(kMemoryBytes, 0);
  check(uc_mem_map_ptr(uc_, 0, kVideoMemory, UC_PROT_ALL, memory_.data()),
        "map conventional memory");
  check(uc_mem_map_ptr(uc_, kVideoMemory, sim::TextScreen::kPageBytes, UC_PROT_ALL,
                       bench_.screen().page()),
        "map video memory");
  const uint32_t above = kVideoMemory + sim::TextScreen::kPageBytes;
  check(uc_mem_map_ptr(uc_, above, kMemoryBytes - above, UC_PROT_ALL, memory_.data() + above),
        "map the upper memory");

  bench_.set_start_vector(x86::kVectorDos, kDosEntry);
  for (int n = 0; n < 256; ++n)
    write_vector(static_cast<uint8_t>(n), bench_.vector(static_cast<uint8_t>(n)));
  poke(kDefaultHandlerLinear, x86::kIret);
  // DOS's own entry: with interrupts enabled, the service, then a far return that keeps the flags
  // that the service set (the carry of a failure).
  const uint8_t dos_entry[] = {x86::kSti, x86::kInt, kVectorDosEntry, x86::kRetfImm, 2, 0};
  load_bytes(linear(kDosEntry >> 16, kDosEntry & 0xFFFF), dos_entry, sizeof dos_entry,
             "write DOS's entry");
  const uint8_t break_return[] = {x86::kInt, kVectorBreakReturn};
  load_bytes(linear(kBreakReturn >> 16, kBreakReturn & 0xFFFF), break_return, sizeof break_return,
             "write DOS's return from int 23h");

  // The BIOS data area of a colour text mode 3 on an EGA or later.
  const uint32_t bda = linear(BIOS_DATA, 0);
  poke16(bda + BDA_EQUIPMENT, 0x0021);  // a floppy drive, 80x25 colour
  poke16(bda + BDA_MEMORY_KIB, 639);
  poke16(bda + BDA_KEYBOARD_HEAD, BDA_KEYBOARD_BUFFER);
  poke16(bda + BDA_KEYBOARD_TAIL, BDA_KEYBOARD_BUFFER);
  poke(bda + BDA_VIDEO_MODE, 0x03);
  poke16(bda + BDA_SCREEN_COLUMNS, sim::TextScreen::kCols);
  poke16(bda + BDA_PAGE_BYTES, 0x1000);
  poke16(bda + BDA_CRT_PORT, 0x3D4);
  poke(bda + BDA_SCREEN_ROWS, sim::TextScreen::kRows - 1);
  poke16(bda + BDA_CHAR_HEIGHT, 16);
  poke16(bda + BDA_KEYBOARD_START, BDA_KEYBOARD_BUFFER);
  poke16(bda + BDA_KEYBOARD_END, BDA_KEYBOARD_BUFFER_END);
  sync_bios_data();
}

void DosMachine::load(const std::vector<uint8_t> &exe, const std::string &dos_path,
                      const std::string &tail) {
  const MzImage image = parse_mz(exe);
  const uint32_t image_paragraphs = static_cast<uint32_t>((image.load_module.size() + 15) / 16);
  const uint32_t available = kMemoryTop - kLoadSegment;
  if (image_paragraphs + image.min_extra_paragraphs > available) {
    throw std::runtime_error("the program does not fit in conventional memory");
  }
  const auto block_end = static_cast<uint16_t>(
      kLoadSegment + std::min(available, image_paragraphs + image.max_extra_paragraphs));

  // DOS leaves the memory past the file as it found it: not cleared.
  std::vector<uint8_t> fill((kMemoryTop - kPspSegment) * 16u, 0xA5);
  load_bytes(linear(kPspSegment, 0), fill.data(), fill.size(), "fill memory");

  const std::string environment = build_environment(dos_path);
  load_bytes(linear(kEnvironmentSegment, 0), environment.data(), environment.size(),
             "write the environment");
  blocks_ = {{kEnvironmentSegment, kPspSegment - kEnvironmentSegment, kPspSegment},
             {kPspSegment, static_cast<uint16_t>(block_end - kPspSegment), kPspSegment}};
  processes_ = {Process{}};
  processes_.back().psp = kPspSegment;
  start_process(image, kPspSegment, kEnvironmentSegment, block_end, tail);
  enter_process();
}

// The image at the PSP's segment + 10h with its relocations, the pages past it to the end of the
// block as data pages, and the PSP in front of it.
void DosMachine::start_process(const MzImage &image, uint16_t psp, uint16_t environment,
                               uint16_t memory_end, const std::string &tail) {
  const auto load_segment = static_cast<uint16_t>(psp + PSP_SIZE / 16);
  load_bytes(linear(load_segment, 0), image.load_module.data(), image.load_module.size(),
             "load the program");
  map_data_pages(linear(load_segment, 0) + static_cast<uint32_t>(image.load_module.size()),
                 memory_end * 16u);
  for (const auto &[segment, offset] : image.relocations) {
    const uint32_t at = linear(static_cast<uint16_t>(load_segment + segment), offset);
    poke16(at, static_cast<uint16_t>(peek16(at) + load_segment));
  }
  ProcessStart start;
  start.psp_segment = psp;
  start.environment_segment = environment;
  start.memory_end = memory_end;
  for (uint8_t i = 0; i < PSP_VECTORS_KEPT; ++i)
    start.kept_vectors[i] = bench_.vector(x86::kVectorTerminateAddress + i);
  start.tail = tail;
  const std::vector<uint8_t> psp_bytes = build_psp(start);
  load_bytes(linear(psp, 0), psp_bytes.data(), psp_bytes.size(), "write the PSP");
  pending_ = {psp, static_cast<uint16_t>(load_segment + image.cs), image.ip,
              static_cast<uint16_t>(load_segment + image.ss), image.sp};
}

// The registers as DOS 5 and later leave them at a program's entry.
void DosMachine::enter_process() {
  set_reg16(UC_X86_REG_CS, pending_.cs);
  set_reg16(UC_X86_REG_SS, pending_.ss);
  set_reg16(UC_X86_REG_SP, pending_.sp);
  set_reg16(UC_X86_REG_DS, pending_.psp);
  set_reg16(UC_X86_REG_ES, pending_.psp);
  set_reg16(UC_X86_REG_AX, 0);
  set_reg16(UC_X86_REG_BX, 0);
  set_reg16(UC_X86_REG_CX, 0x00FF);
  set_reg16(UC_X86_REG_DX, pending_.psp);
  set_reg16(UC_X86_REG_SI, pending_.ip);
  set_reg16(UC_X86_REG_DI, pending_.sp);
  set_reg16(UC_X86_REG_BP, 0x091C);
  uint32_t flags = x86::kFlagsAtStart;
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
  cs_ = pending_.cs;
  ip_ = pending_.ip;
}

// ---------------------------------------------------------------------------------------------
// Hooks

void DosMachine::install_hooks() {
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(hook_in), this, 1, 0,
                    UC_X86_INS_IN),
        "hook IN");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(hook_out), this, 1, 0,
                    UC_X86_INS_OUT),
        "hook OUT");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(hook_interrupt), this, 1, 0),
        "hook interrupts");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(hook_unmapped), this,
                    1, 0),
        "hook unmapped memory");
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(hook_block), this, 1, 0),
        "hook blocks");
  if (count_instructions_) {
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(hook_count), this, 1, 0),
          "hook instructions");
  }
}

void DosMachine::stop(Action action) {
  // A later reason overrides a look at the interrupt line, which every stop includes anyway.
  if (action_ == Action::kNone || action_ == Action::kInterrupt) action_ = action;
  uc_emu_stop(uc_);
}

void DosMachine::fail(const std::string &message) {
  if (failure_.empty()) failure_ = message;
  action_ = Action::kFail;
  uc_emu_stop(uc_);
}

bool DosMachine::interrupts_enabled() {
  uint32_t flags = 0;
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  return (flags & x86::kFlagInterrupt) != 0;
}

// Stopping the emulator from an IN or OUT hook is not safe: when the instruction's block ends
// in an indirect jump (a ret), the emulator rewinds the instruction pointer to the start of the
// block, which has run already, and the port access is made a second time. So the hooks only
// note what they saw, and the next block's start stops the emulator before anything of that
// block has run.
void DosMachine::after_port_access() {
  intr_ = bench_.intr();
  if (loop_.past_time_limit() || loop_.count_step()) stop_wanted_ = true;
}

// The interval timer is how the program's millisecond wait passes time: its accesses cost what
// the bench's rule for the busy wait says (Bench::timer_in), as the native target's wait does.
// Other ports take their full bus cycle through the bench.
uint8_t DosMachine::bus_in(uint16_t port) {
  ++stats_.port_accesses;
  if (!sim::Pit8254::decodes(port)) return bench_.port_in(port);
  return bench_.timer_in(port, intr_ && interrupts_enabled());
}

void DosMachine::bus_out(uint16_t port, uint8_t value) {
  ++stats_.port_accesses;
  if (!sim::Pit8254::decodes(port)) {
    bench_.port_out(port, value);
    return;
  }
  bench_.timer_out(port, value, intr_ && interrupts_enabled());
}

uint32_t DosMachine::hook_in(uc_struct *, uint32_t port, int size, void *self) {
  auto *m = static_cast<DosMachine *>(self);
  uint32_t value = 0;
  try {
    // A 16-bit or 32-bit access to 8-bit devices is split into byte accesses, low byte first.
    for (int i = 0; i < size; ++i)
      value |= static_cast<uint32_t>(m->bus_in(static_cast<uint16_t>(port + i))) << (8 * i);
    m->after_port_access();
  } catch (const std::exception &e) {
    m->fail(e.what());
  }
  return value;
}

void DosMachine::hook_out(uc_struct *, uint32_t port, int size, uint32_t value, void *self) {
  auto *m = static_cast<DosMachine *>(self);
  try {
    for (int i = 0; i < size; ++i)
      m->bus_out(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
    m->after_port_access();
  } catch (const std::exception &e) {
    m->fail(e.what());
  }
}

void DosMachine::hook_interrupt(uc_struct *, uint32_t number, void *self) {
  auto *m = static_cast<DosMachine *>(self);
  try {
    switch (number) {
      case x86::kVectorDos:
        // A program that took int 21h gets the call first; its own chain leads to DOS's entry.
        if (m->bench_.vector(x86::kVectorDos) == kDosEntry) {
          m->dos_service();
        } else {
          m->stop(Action::kDosThroughVector);
        }
        break;
      case kVectorDosEntry:
        m->dos_service();
        break;
      case x86::kVectorVideo:
        m->video_service();
        break;
      case x86::kVectorDivideError:
        m->stop(Action::kDivide);
        break;
      case kVectorBreakReturn:
        m->stop(Action::kBreakReturned);
        break;
      default: {
        char message[96];
        std::snprintf(message, sizeof message,
                      "the program raised interrupt %02Xh, which this PC does not serve", number);
        m->fail(message);
      }
    }
  } catch (const std::exception &e) {
    m->fail(e.what());
  }
}

void DosMachine::hook_block(uc_struct *, uint64_t address, uint32_t, void *self) {
  auto *m = static_cast<DosMachine *>(self);
  if (m->returning_ && address == m->return_address_ && m->reg16(UC_X86_REG_SP) == m->return_sp_) {
    // The handler's IRET has brought the interrupted code back, with its stack.
    m->returning_ = false;
    if (std::exchange(m->card_handler_, false)) m->bench_.set_handler_running(false);
    try {
      sim::cpu_step(m->bench_.clock(), sim::kInterruptReturn);
    } catch (const std::exception &e) {
      m->fail(e.what());
    }
    m->intr_ = m->bench_.intr();
  }
  if (m->stop_wanted_ || (m->intr_ && m->interrupts_enabled())) {
    m->stop_wanted_ = false;
    m->stop(Action::kInterrupt);
  }
}

void DosMachine::hook_count(uc_struct *, uint64_t address, uint32_t, void *self) {
  auto *m = static_cast<DosMachine *>(self);
  if (m->stats_.delivered > 0) ++m->stats_.instructions_after_first_interrupt;
  if (!m->in_handler_) return;
  if (address == m->return_address_) {
    m->in_handler_ = false;
    ++m->stats_.counted_runs;
    m->stats_.handler_instructions += m->run_instructions_;
    m->run_instructions_ = 0;
    return;
  }
  ++m->run_instructions_;
}

bool DosMachine::hook_unmapped(uc_struct *, int, uint64_t address, int, int64_t, void *self) {
  auto *m = static_cast<DosMachine *>(self);
  char message[80];
  std::snprintf(message, sizeof message, "the program reached unmapped memory at %05llXh",
                static_cast<unsigned long long>(address));
  m->fail(message);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Between runs of the emulator

// The CPU takes an interrupt: FLAGS, CS and IP on the stack, IF and TF cleared, on to the
// handler.
void DosMachine::raise_interrupt(uint32_t handler) {
  const uint16_t ss = reg16(UC_X86_REG_SS);
  const auto sp = static_cast<uint16_t>(reg16(UC_X86_REG_SP) - 6);
  uint32_t flags = 0;
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  poke16(linear(ss, sp), ip_);
  poke16(linear(ss, static_cast<uint16_t>(sp + 2)), cs_);
  poke16(linear(ss, static_cast<uint16_t>(sp + 4)), static_cast<uint16_t>(flags));
  set_reg16(UC_X86_REG_SP, sp);
  flags &= ~(x86::kFlagInterrupt | x86::kFlagTrap);
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
  return_address_ = linear(cs_, ip_);
  cs_ = static_cast<uint16_t>(handler >> 16);
  ip_ = static_cast<uint16_t>(handler);
  set_reg16(UC_X86_REG_CS, cs_);  // before the start address, which sets IP from it
}

// `in_dos_wait`: the program waits in a DOS call, which runs with interrupts enabled.
void DosMachine::deliver_interrupts(bool in_dos_wait) {
  while (bench_.intr() && (in_dos_wait || interrupts_enabled())) {
    int line = -1;
    const uint8_t vector = bench_.acknowledge(&line);
    bench_.trace_irq(line);
    sim::cpu_step(bench_.clock(), sim::kInterruptAcknowledge + sim::kInterruptEntry);
    const uint32_t handler = bench_.vector(vector);
    if (handler == sim::Bench::kDefaultHandler) {
      bench_.unexpected_interrupt(vector, line);
      sim::cpu_step(bench_.clock(), sim::kInterruptReturn);
      continue;
    }
    raise_interrupt(handler);
    // Until the handler's iret brings the interrupted code back, with its stack.
    returning_ = true;
    return_sp_ = static_cast<uint16_t>(reg16(UC_X86_REG_SP) + 6);
    if (vector == bench_.card_vector()) {
      card_handler_ = true;
      bench_.set_handler_running(true);
    }
    ++stats_.delivered;
    in_handler_ = count_instructions_;
    run_instructions_ = 0;
    return;  // the handler runs with interrupts disabled
  }
}

// A user break or a divide error: the program's handler runs, or DOS's own, which ends the
// process (a break as DOS reports one: ended by Ctrl-C).
std::optional<sim::RunEnd> DosMachine::raise_program_interrupt(uint8_t vector) {
  const uint32_t handler = bench_.vector(vector);
  if (handler == sim::Bench::kDefaultHandler) {
    exit_status_ = 0;
    return end_process(vector == x86::kVectorUserBreak ? kEndedByBreak : kEndedNormally);
  }
  raise_interrupt(handler);
  return std::nullopt;
}

// The address of the int instruction that made the DOS call just served (int 21h, or DOS's
// own entry's int), to run the call again.
uint16_t DosMachine::rewind_to_dos_call(const char *what) {
  const auto ip = static_cast<uint16_t>(ip_ - 2);
  const uint8_t vector = peek(linear(cs_, ip) + 1);
  if (peek(linear(cs_, ip)) != x86::kInt ||
      (vector != x86::kVectorDos && vector != kVectorDosEntry)) {
    throw std::runtime_error(std::string(what) + " did not come from an int 21h instruction");
  }
  return ip;
}

// A user break found inside a DOS call: as MS-DOS's CNTCHAND, int 23h with the caller's
// registers, carry clear, as if from inside the call. DOS's own handler (the vector as the PC
// started) ends the process as ended by Ctrl-C, with status 0.
std::optional<sim::RunEnd> DosMachine::raise_user_break() {
  const uint32_t handler = bench_.vector(x86::kVectorUserBreak);
  if (handler == sim::Bench::kDefaultHandler) return raise_program_interrupt(x86::kVectorUserBreak);
  user_break_ = {cs_, rewind_to_dos_call("a user break"), reg16(UC_X86_REG_SP)};
  set_carry(false);
  cs_ = static_cast<uint16_t>(kBreakReturn >> 16);
  ip_ = static_cast<uint16_t>(kBreakReturn);
  raise_interrupt(handler);
  return std::nullopt;
}

// The handler came back to DOS. With an IRET (the stack as before the int 23h) DOS makes the
// call again; with a RETF it drops the flags left on the stack and looks at the carry that the
// handler returned with: clear, the call again; set, the process ends as ended by Ctrl-C.
std::optional<sim::RunEnd> DosMachine::after_user_break() {
  const uint16_t sp = reg16(UC_X86_REG_SP);
  bool again = true;
  if (sp != user_break_.sp) {
    uint32_t flags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
    again = (flags & x86::kFlagCarry) == 0;
    set_reg16(UC_X86_REG_SP, static_cast<uint16_t>(sp + 2));
  }
  if (!again) {
    exit_status_ = 0;
    return end_process(kEndedByBreak);
  }
  cs_ = user_break_.cs;
  ip_ = user_break_.ip;
  set_reg16(UC_X86_REG_CS, cs_);
  return std::nullopt;
}

// Service 07h found no key: the call is repeated once there is one; an interrupt meanwhile
// returns to it.
std::optional<sim::RunEnd> DosMachine::wait_at_key_read() {
  ip_ = rewind_to_dos_call("a key read");
  if (loop_.wait_for_key(*this) == sim::RunLoop::Wait::kInterrupt) deliver_interrupts(true);
  return std::nullopt;
}

// The emulator stopped by itself: at a hlt, the program waits for an interrupt.
void DosMachine::wait_at_halt() {
  if (peek(linear(cs_, ip_) - 1) != x86::kHlt) return;
  if (!interrupts_enabled())
    throw std::runtime_error("the program halted with interrupts disabled");
  const auto next = bench_.clock().next_event_time();
  const auto &limit = loop_.options().time_limit;
  if (!next && !bench_.intr() && !limit) {
    throw std::runtime_error("the program halted with nothing left to wake it");
  }
  loop_.run_until(next ? *next : *limit + 1, *this);
}

std::optional<sim::RunEnd> DosMachine::act_on_stop() {
  switch (action_) {
    case Action::kFail:
      throw std::runtime_error(failure_);
    case Action::kExit:
      return end_process(kEndedNormally);
    case Action::kExec:
      start_child();
      return std::nullopt;
    case Action::kDosThroughVector:
      raise_interrupt(bench_.vector(x86::kVectorDos));
      return std::nullopt;
    case Action::kBreak:
      return raise_user_break();
    case Action::kBreakReturned:
      return after_user_break();
    case Action::kDivide:
      return raise_program_interrupt(x86::kVectorDivideError);
    case Action::kKeyWait:
      return wait_at_key_read();
    case Action::kNone:
      wait_at_halt();
      return std::nullopt;
    case Action::kInterrupt:
      break;
  }
  return std::nullopt;
}

void DosMachine::run_guest() {
  action_ = Action::kNone;
  const uc_err err = uc_emu_start(uc_, linear(cs_, ip_), 0, 0, 0);
  cs_ = reg16(UC_X86_REG_CS);
  ip_ = reg16(UC_X86_REG_IP);
  if (err != UC_ERR_OK && action_ != Action::kFail) {
    char message[120];
    std::snprintf(message, sizeof message, "the emulated CPU stopped at %04X:%04X: %s", cs_, ip_,
                  uc_strerror(err));
    throw std::runtime_error(message);
  }
}

sim::RunEnd DosMachine::run(const std::vector<uint8_t> &exe, const std::string &dos_path,
                            const std::string &tail) {
  map_memory();
  load(exe, dos_path, tail);
  install_hooks();
  try {
    for (;;) {
      run_guest();
      if (const auto end = act_on_stop()) return *end;
      // Past the time limit the run ends before the CPU takes another interrupt.
      loop_.check_time_limit();
      deliver_interrupts(false);
      intr_ = bench_.intr();
      sync_bios_data();
      if (loop_.tick_due()) loop_.tick();
    }
  } catch (const sim::RunEnd &end) {
    return end;  // the time limit, no key left to come, or the user stopped the run
  }
}

}  // namespace emu
