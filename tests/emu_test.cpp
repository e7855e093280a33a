// The emulated PC on its own: the MZ loader, the services it refuses, and what DOS hands a
// program at its start, on small hand-made programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/dos_machine.h"
#include "emu/mz_image.h"

namespace {

std::string run_failure(const std::vector<uint8_t> &code) {
  sim::Bench bench{sim::BenchConfig{}};
  emu::DosMachine machine(bench, {});
  try {
    machine.run(emu::build_mz(code), "C:\\T.EXE", "");
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "";
}

TEST(EmulatedPc, ServicesItDoesNotOfferEndTheRunNamingThem) {
  const struct {
    std::vector<uint8_t> code;
    std::string message;
  } cases[] = {
      {{0xB4, 0x30, 0xCD, 0x21}, "DOS service 30h (AX=3000h)"},          // mov ah,30h; int 21h
      {{0xB4, 0x00, 0xCD, 0x16}, "interrupt 16h"},                       // the keyboard BIOS
      {{0xB4, 0x13, 0xCD, 0x10}, "video BIOS function 13h (AX=1300h)"},  // write string
      {{0xFA, 0xF4}, "halted with interrupts disabled"},                 // cli; hlt
  };
  for (const auto &c : cases) {
    const std::string failure = run_failure(c.code);
    EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
  }
}

TEST(EmulatedPc, TheProgramSeesThePspTheTailAndEndsWithItsStatus) {
  // Writes the command tail's length byte + '0' to standard output and ends with status 7:
  //   mov al,[ds:80h]; add al,'0'; mov [cs:buf],al; push cs; pop ds; mov ah,40h; mov bx,1;
  //   mov cx,1; mov dx,buf; int 21h; mov ax,4C07h; int 21h; buf: db 0
  const std::vector<uint8_t> code = {0xA0, 0x80, 0x00, 0x04, 0x30, 0x2E, 0xA2, 0x1D, 0x00, 0x0E,
                                     0x1F, 0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x01, 0x00, 0xBA,
                                     0x1D, 0x00, 0xCD, 0x21, 0xB8, 0x07, 0x4C, 0xCD, 0x21, 0x00};
  ASSERT_EQ(code.size(), 0x1Du + 1);
  sim::BenchConfig config;
  config.stdout_redirected = true;
  sim::Bench bench{config};
  emu::DosMachine machine(bench, {});
  const sim::RunEnd end = machine.run(emu::build_mz(code), "C:\\T.EXE", "abc");
  EXPECT_EQ(end.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(end.status, 7);
  EXPECT_EQ(bench.stdout_file(), "3");
}

TEST(EmulatedPc, AUserBreakRaisesInt23hInsideTheCallWhichDosMakesAgainWhenTheHandlerReturns) {
  // Sets its own int 23h handler and asks for the input status (0Bh) once, then ends with
  // status (AL AND 80h) + the handler's calls. The handler returns with IRET the first time,
  // with RETF and the carry clear the second, and with RETF and the carry set after that:
  //   push cs; pop ds; mov dx,handler; mov ax,2523h; int 21h; mov ah,0Bh; int 21h;
  //   and al,80h; add al,[cs:count]; mov ah,4Ch; int 21h
  //   handler: inc byte [cs:count]; cmp byte [cs:count],1; jne a; iret;
  //   a: cmp byte [cs:count],2; jne b; clc; retf; b: stc; retf; count: db 0
  const std::vector<uint8_t> code = {
      0x0E, 0x1F, 0xBA, 0x19, 0x00, 0xB8, 0x23, 0x25, 0xCD, 0x21, 0xB4, 0x0B, 0xCD,
      0x21, 0x24, 0x80, 0x2E, 0x02, 0x06, 0x33, 0x00, 0xB4, 0x4C, 0xCD, 0x21, 0x2E,
      0xFE, 0x06, 0x33, 0x00, 0x2E, 0x80, 0x3E, 0x33, 0x00, 0x01, 0x75, 0x01, 0xCF,
      0x2E, 0x80, 0x3E, 0x33, 0x00, 0x02, 0x75, 0x02, 0xF8, 0xCB, 0xF9, 0xCB, 0x00};
  ASSERT_EQ(code.size(), 0x34u);
  const struct {
    std::vector<uint8_t> keys;  // typed ahead
    int status;
    std::string out;  // standard output, redirected: DOS's echo of each break
  } cases[] = {
      // One break: the handler's IRET makes DOS ask again, and nothing waits.
      {{3}, 0x01, "^C\r\n"},
      // The call made again finds the key behind the Ctrl-C waiting.
      {{3, 'x'}, 0x81, "^C\r\n"},
      // Made again after the IRET, it finds the second Ctrl-C: the RETF with the carry clear
      // makes DOS ask once more, which finds x.
      {{3, 3, 'x'}, 0x82, "^C\r\n^C\r\n"},
      // The third break's RETF with the carry set ends the process, with status 0.
      {{3, 3, 3, 'x'}, 0x00, "^C\r\n^C\r\n^C\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys.size());
    sim::BenchConfig config;
    config.stdout_redirected = true;
    sim::Bench bench{config};
    bench.keyboard().press(c.keys);
    emu::DosMachine machine(bench, {});
    const sim::RunEnd end = machine.run(emu::build_mz(code), "C:\\T.EXE", "");
    EXPECT_EQ(end.reason, sim::EndReason::kProgramEnded);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(bench.stdout_file(), c.out);
    EXPECT_EQ(bench.keyboard().size(), c.keys.back() == 'x' ? 1u : 0u);  // 0Bh takes no key
  }
}

// The memory services on a hand-made program that ends with status 9 only if each call answers
// as DOS does: an allocation of everything fails with the largest free block in BX, which can then
// be allocated and freed; a second free of it is refused with error 9; the program's own block
// cannot grow past free memory and takes the size it is told it can have. Any other answer: 1.
TEST(EmulatedPc, MemoryBlocksAreAllocatedFreedAndResizedAsDosDoes) {
  std::vector<uint8_t> code;
  std::vector<size_t> to_bad;
  auto op = [&](std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes)  // not insert(): GCC 12 at -O3 takes it for an overflow
      code.push_back(b);
  };
  auto jump_to_bad = [&](uint8_t opcode) {  // jc or jnc, patched below
    op({opcode, 0});
    to_bad.push_back(code.size() - 1);
  };
  constexpr uint8_t kJc = 0x72, kJnc = 0x73;
  op({0x8C, 0xC5});                                // mov bp,es (the PSP)
  op({0xBB, 0xFF, 0xFF, 0xB4, 0x48, 0xCD, 0x21});  // allocate 0FFFFh paragraphs
  jump_to_bad(kJnc);
  op({0xB4, 0x48, 0xCD, 0x21});  // allocate BX, the largest free block
  jump_to_bad(kJc);
  op({0x8E, 0xC0, 0xB4, 0x49, 0xCD, 0x21});  // mov es,ax; free it
  jump_to_bad(kJc);
  op({0xB4, 0x49, 0xCD, 0x21});  // free it again
  jump_to_bad(kJnc);
  op({0x88, 0xC2});                                            // mov dl,al: the error code
  op({0x8E, 0xC5, 0xBB, 0xFF, 0xFF, 0xB4, 0x4A, 0xCD, 0x21});  // mov es,bp; resize the PSP's
  jump_to_bad(kJnc);
  op({0xB4, 0x4A, 0xCD, 0x21});  // resize to BX, the most it can have
  jump_to_bad(kJc);
  op({0x88, 0xD0, 0xB4, 0x4C, 0xCD, 0x21});  // mov al,dl; end with it
  const size_t bad = code.size();
  op({0xB8, 0x01, 0x4C, 0xCD, 0x21});
  for (const size_t at : to_bad)
    code[at] = static_cast<uint8_t>(bad - (at + 1));

  sim::Bench bench{sim::BenchConfig{}};
  emu::DosMachine machine(bench, {});
  const sim::RunEnd end = machine.run(emu::build_mz(code), "C:\\T.EXE", "");
  EXPECT_EQ(end.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(end.status, 9);
}

TEST(MzImage, BadFilesAreRefused) {
  EXPECT_THROW(emu::parse_mz({}), std::runtime_error);
  EXPECT_THROW(emu::parse_mz(std::vector<uint8_t>(64, 0)), std::runtime_error);
  std::vector<uint8_t> truncated = emu::build_mz({0x90, 0x90});
  truncated.resize(truncated.size() - 1);  // shorter than the header says
  EXPECT_THROW(emu::parse_mz(truncated), std::runtime_error);
  const emu::MzImage image = emu::parse_mz(emu::build_mz({0x90, 0xF4}));
  EXPECT_EQ(image.load_module, (std::vector<uint8_t>{0x90, 0xF4}));
  EXPECT_EQ(image.sp, 0xFFFE);
}

}  // namespace
