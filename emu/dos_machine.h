// The emulated target: a PC with DOS, on the Unicorn CPU emulator in 16-bit mode, attached to the
// simulated bench. It runs the very orvane.exe and kettor.exe that a technician copies to the
// bench PC.
//
// Memory map (the first MiB):
//   0000:0000  the interrupt vector table, kept equal to the bench's vector table
//   0040:0000  the BIOS data area: screen size, video page and cursor, the keyboard buffer
//   0F80:0000  the environment block, with the program's path after the strings
//   0FF0:0000  the PSP with the command tail; the program's image from 1000:0000
//   B800:0000  video memory: the bench's screen itself
//   F000:FF53  the BIOS's IRET for interrupts nobody expects
//
// The program reaches DOS (int 21h) and the video BIOS (int 10h) through the services in
// dos_services.cpp, carried out on the bench; any other service ends the run with a message that
// names it. Port accesses go to the bench's bus (the 8254 timer, the 8259A pair and the card),
// one bus cycle each. A hardware interrupt is taken between instructions while IF is set: once a
// port access leaves the interrupt controllers' INTR up, the start of the next block of guest code
// stops the emulator, and the interrupt is delivered before it resumes.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emu/dos_clock.h"
#include "emu/mz_image.h"
#include "sim/bench.h"
#include "sim/run_loop.h"
#include "sim/run_options.h"

struct uc_struct;

namespace emu {

// What a run on the emulated PC counted: the work whose cost is the emulator's own.
struct RunStats {
  uint64_t delivered = 0;  // hardware interrupts that reached a handler of the program
  // With instruction counting on: the guest instructions from each handler's entry to its iret,
  // and how many handler runs they cover.
  uint64_t counted_runs = 0;
  uint64_t handler_instructions = 0;
  // Every guest instruction from the first delivery on: the handlers and the main flow between
  // them (in the pair test, its millisecond wait), for the cost of one interrupt whole.
  uint64_t instructions_after_first_interrupt = 0;
  // Byte accesses to I/O ports, and the guest's loads and stores on its data pages (see
  // map_data_pages), each a call out of the emulated CPU.
  uint64_t port_accesses = 0;
  uint64_t data_loads = 0;
  uint64_t data_stores = 0;
};

class DosMachine final : private sim::RunLoop::Cpu {
 public:
  static constexpr uint16_t kEnvironmentSegment = 0x0F80;
  static constexpr uint16_t kPspSegment = 0x0FF0;
  static constexpr uint16_t kLoadSegment = kPspSegment + 0x10;
  static constexpr uint16_t kMemoryTop = 0x9FC0;  // the first segment past conventional memory
  // Where int 21h leads while no program has taken it: DOS's own entry, in the BIOS's segment.
  static constexpr uint32_t kDosEntry = 0xF000E000;
  static constexpr int kKeptRegisterCount = 14;

  // `count_instructions`: count every guest instruction of the interrupt handlers (slow).
  DosMachine(sim::Bench &bench, const sim::MachineOptions &options,
             bool count_instructions = false);
  ~DosMachine();
  DosMachine(const DosMachine &) = delete;
  DosMachine &operator=(const DosMachine &) = delete;

  // Loads the MZ file as DOS would from `dos_path` (the program's path in the environment) with
  // the command tail, and runs it to its end. Throws std::runtime_error for a file that is no
  // loadable program, a service this PC does not offer, or a fault of the guest.
  sim::RunEnd run(const std::vector<uint8_t> &exe, const std::string &dos_path,
                  const std::string &tail);

  const RunStats &stats() const { return stats_; }

  // The host directory that is drive C:, where EXEC finds the programs that a program starts;
  // file names are taken in any case. Empty (the default): EXEC finds no file.
  void set_drive_c(std::string host_directory) { drive_c_ = std::move(host_directory); }

  // The local date and time that DOS's clock shows at the start of the run (by default the
  // host's when the machine was made); it moves on with virtual time.
  void set_clock(std::chrono::local_seconds start) { clock_start_ = start; }

 private:
  // What a hook asked for when it stopped the emulator: carried out between two runs of it,
  // where registers and the instruction pointer can be changed safely.
  enum class Action {
    kNone,
    kInterrupt,         // INTR rose, or a slice of time is over: look at the line and the terminal
    kKeyWait,           // service 07h found no key: run the bench on, then repeat the call
    kBreak,             // a user break was found: raise int 23h
    kBreakReturned,     // the program's int 23h handler returned to DOS
    kDivide,            // a divide error: raise int 0
    kExit,              // service 4Ch
    kExec,              // service 4B00h built a child: start it
    kDosThroughVector,  // an int 21h while a program has the vector: to its handler
    kFail,              // the program asked for something this PC does not do
  };

  // The error codes that a DOS service returns in AX, with the carry flag set.
  enum class DosError : uint16_t {
    kInvalidFunction = 1,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kInvalidHandle = 6,
    kNoMemory = 8,
    kInvalidBlock = 9,
    kBadFormat = 11,
  };

  // The interrupt that DOS's own entry raises to reach the services of this PC.
  static constexpr uint8_t kVectorDosEntry = 0xF1;
  // Where a program's int 23h handler returns to DOS, and the interrupt that the code there
  // raises to reach this PC.
  static constexpr uint32_t kBreakReturn = 0xF000E010;
  static constexpr uint8_t kVectorBreakReturn = 0xF2;
  // How a process ended, as service 4Dh tells its parent.
  static constexpr uint8_t kEndedNormally = 0, kEndedByBreak = 1;

  struct MemoryBlock {
    uint16_t segment, paragraphs;
    uint16_t owner;  // the PSP of the process it belongs to
  };
  struct FreeSpace {
    uint16_t largest = 0;
    std::optional<uint16_t> first_fit;
  };
  struct Process {
    uint16_t psp = 0;
    // The parent's registers at its EXEC, and where it goes on: after its int 21h.
    std::array<uint32_t, kKeptRegisterCount> parent_registers{};
    uint16_t parent_cs = 0, parent_ip = 0;
  };
  // A program loaded and about to be entered.
  struct Entry {
    uint16_t psp, cs, ip, ss, sp;
  };

  void map_memory();
  void load(const std::vector<uint8_t> &exe, const std::string &dos_path, const std::string &tail);
  void start_process(const MzImage &image, uint16_t psp, uint16_t environment, uint16_t memory_end,
                     const std::string &tail);
  void enter_process();
  void install_hooks();

  // The hooks, on the emulation thread; they never throw and never touch the instruction pointer.
  static uint32_t hook_in(uc_struct *uc, uint32_t port, int size, void *self);
  static void hook_out(uc_struct *uc, uint32_t port, int size, uint32_t value, void *self);
  static void hook_interrupt(uc_struct *uc, uint32_t number, void *self);
  static void hook_block(uc_struct *uc, uint64_t address, uint32_t size, void *self);
  static void hook_count(uc_struct *uc, uint64_t address, uint32_t size, void *self);
  static bool hook_unmapped(uc_struct *uc, int type, uint64_t address, int size, int64_t value,
                            void *self);
  uint8_t bus_in(uint16_t port);
  void bus_out(uint16_t port, uint8_t value);
  void after_port_access();
  void stop(Action action);
  void fail(const std::string &message);

  // Between runs of the emulator.
  bool interrupts_enabled();
  void deliver_interrupts(bool in_dos_wait);
  void raise_interrupt(uint32_t handler);
  // The bench runs on between two runs of the emulator (in a DOS wait, or a hlt) only until an
  // interrupt request comes up, which the CPU then takes.
  void after_event() override {}
  bool interrupt_due() override { return bench_.intr(); }
  void run_guest();
  // What the reason of the stop asks for; the end of the run, when it is one.
  std::optional<sim::RunEnd> act_on_stop();
  std::optional<sim::RunEnd> end_process(uint8_t how);
  std::optional<sim::RunEnd> raise_program_interrupt(uint8_t vector);
  std::optional<sim::RunEnd> raise_user_break();
  std::optional<sim::RunEnd> after_user_break();
  uint16_t rewind_to_dos_call(const char *what);
  std::optional<sim::RunEnd> wait_at_key_read();
  void wait_at_halt();

  // dos_processes.cpp
  FreeSpace free_space(uint16_t wanted) const;
  std::optional<uint16_t> allocate(uint16_t paragraphs, uint16_t owner);
  std::vector<MemoryBlock>::iterator block_at(uint16_t segment);
  void fail_service(DosError error);  // the error in AX, the carry set
  void dos_allocate();
  void dos_free();
  void dos_resize();
  std::optional<std::vector<uint8_t>> read_drive_file(const std::string &dos_path,
                                                      std::string *full_path,
                                                      DosError *error) const;
  std::string child_environment(uint16_t segment, const std::string &path);
  void dos_exec();
  void start_child();
  void dos_exit_code();
  uint16_t current_psp() const;

  // dos_services.cpp
  void dos_service();
  void video_service();
  bool check_break();
  void dos_write();
  void dos_date();
  void dos_time();
  void sync_bios_data();

  // Registers and memory.
  uint16_t reg16(int reg);
  void set_reg16(int reg, uint16_t value);
  void set_carry(bool carry);
  // Data that the CPU does not run (vectors, the BIOS data area, interrupt frames), read and
  // written straight in the guest's memory.
  uint8_t &memory_at(uint32_t linear);
  uint8_t peek(uint32_t linear);
  uint16_t peek16(uint32_t linear);
  uint32_t peek32(uint32_t linear);
  void poke(uint32_t linear, uint8_t value);
  void poke16(uint32_t linear, uint16_t value);
  void write_vector(uint8_t n, uint32_t address);
  // Bytes that may be run (a program's image), written through the emulator, which drops what
  // it has translated of the range.
  void load_bytes(uint32_t linear, const void *bytes, size_t count, const char *what);
  // The whole pages from `begin` to `end`, which hold data only, as device memory.
  void map_data_pages(uint32_t begin, uint32_t end);
  static uint64_t data_page_read(uc_struct *uc, uint64_t offset, unsigned size, void *pages);
  static void data_page_write(uc_struct *uc, uint64_t offset, unsigned size, uint64_t value,
                              void *pages);

  sim::Bench &bench_;
  sim::RunLoop loop_;
  bool count_instructions_;
  uc_struct *uc_ = nullptr;
  std::vector<uint8_t> memory_;  // the first MiB, but for the video page, which is the screen's
  // The ranges mapped as device memory; the emulator holds each one's address.
  struct DataPages {
    uint32_t begin, end;
    uint8_t *bytes;  // in memory_
    RunStats *stats;
  };
  std::list<DataPages> data_pages_;

  uint16_t cs_ = 0, ip_ = 0;  // where the emulator resumes
  Action action_ = Action::kNone;
  uint8_t exit_status_ = 0;
  std::string failure_;
  // Set by the port hooks, acted on at the start of the next block.
  bool intr_ = false;         // the interrupt controllers' INTR after the last port access
  bool stop_wanted_ = false;  // the time limit passed, or the terminal is due

  // The interrupted code's address while a handler runs (instruction counting, and the span of
  // the card's handler: it ends where its iret returns to that address and stack).
  bool in_handler_ = false;
  uint32_t return_address_ = 0;
  bool returning_ = false;  // a hardware interrupt's handler runs, until its IRET
  uint16_t return_sp_ = 0;
  bool card_handler_ = false;  // and it is the card's
  uint64_t run_instructions_ = 0;
  RunStats stats_;

  // The DOS call in which a user break was raised (its int instruction), and the stack pointer
  // as it was there, for the handler's return.
  struct UserBreak {
    uint16_t cs = 0, ip = 0, sp = 0;
  };
  UserBreak user_break_;

  // DOS: drive C:, the memory blocks in the order of their segments, the running processes (the
  // first one the program that the run started), the next one to enter, the last child's end.
  std::string drive_c_;
  std::chrono::local_seconds clock_start_ = host_local_time();
  std::vector<MemoryBlock> blocks_;
  std::vector<Process> processes_;
  Entry pending_{};
  uint16_t child_exit_code_ = 0;
};

}  // namespace emu
