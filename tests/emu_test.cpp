// The emulated PC on its own: the MZ loader, the services it refuses, and what DOS hands a
// program at its start, on small hand-made programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/dos_clock.h"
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

// DOS's clock: the start it was given, moved on by virtual time, over a day's, a month's and a
// leap year's end.
TEST(EmulatedPc, TheDosClockMovesOnFromItsStartByVirtualTime) {
  using namespace std::chrono;
  const struct {
    local_seconds start;
    sim::Nanos elapsed;
    emu::DosDateTime expected;  // year, month, day, weekday, hour, minute, second, hundredths
  } cases[] = {
      {local_days{year{2026} / 12 / 25} + hours{8}, 0, {2026, 12, 25, 5, 8, 0, 0, 0}},
      {local_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59},
       1 * sim::kSecond + 990 * sim::kMilli + 999999,
       {2027, 1, 1, 5, 0, 0, 0, 99}},
      {local_days{year{2028} / 2 / 28} + hours{23} + minutes{59},
       61 * sim::kSecond + 5 * sim::kMilli,
       {2028, 2, 29, 2, 0, 0, 1, 0}},
      {local_days{year{1980} / 1 / 1},
       53 * sim::kSecond + 700 * sim::kMilli,
       {1980, 1, 1, 2, 0, 0, 53, 70}},
  };
  for (const auto &c : cases) {
    const emu::DosDateTime t = emu::dos_date_time(c.start, c.elapsed);
    const auto fields = [](const emu::DosDateTime &d) {
      return std::vector<int>{d.year, d.month,  d.day,    d.weekday,
                              d.hour, d.minute, d.second, d.hundredths};
    };
    EXPECT_EQ(fields(t), fields(c.expected)) << c.elapsed;
  }
}

TEST(EmulatedPc, DateAndTimeServicesAnswerInTheRegistersDosUses) {
  // Writes AL, CX and DX of service 2Ah and CX and DX of 2Ch to standard output:
  //   mov ah,2Ah; int 21h; mov [cs:buf],al; mov [cs:buf+1],cx; mov [cs:buf+3],dx;
  //   mov ah,2Ch; int 21h; mov [cs:buf+5],cx; mov [cs:buf+7],dx;
  //   push cs; pop ds; mov ah,40h; mov bx,1; mov cx,9; mov dx,buf; int 21h; mov ax,4C00h; int 21h
  const uint8_t buf = 0x34;
  const std::vector<uint8_t> code = {
      0xB4, 0x2A, 0xCD,    0x21, 0x2E, 0xA2, buf,  0x00, 0x2E, 0x89, 0x0E, buf + 1, 0x00, 0x2E,
      0x89, 0x16, buf + 3, 0x00, 0xB4, 0x2C, 0xCD, 0x21, 0x2E, 0x89, 0x0E, buf + 5, 0x00, 0x2E,
      0x89, 0x16, buf + 7, 0x00, 0x0E, 0x1F, 0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9,    0x09, 0x00,
      0xBA, buf,  0x00,    0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 0x00};
  ASSERT_EQ(code.size(), buf + 1u);
  sim::BenchConfig config;
  config.stdout_redirected = true;
  sim::Bench bench{config};
  emu::DosMachine machine(bench, {});
  using namespace std::chrono;
  machine.set_clock(local_days{year{2026} / 12 / 25} + hours{8} + minutes{59} + seconds{58});
  std::vector<uint8_t> image = code;
  image.resize(buf + 9u);
  const sim::RunEnd end = machine.run(emu::build_mz(image), "C:\\T.EXE", "");
  EXPECT_EQ(end.reason, sim::EndReason::kProgramEnded);
  // Friday (5), 2026 (07EAh), December 25th; 08:59, 58 s and no hundredths yet.
  EXPECT_EQ(bench.stdout_file(), std::string("\x05\xEA\x07\x19\x0C\x3B\x08\x00\x3A", 9));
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
