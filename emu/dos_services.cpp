// The DOS (int 21h) and video BIOS (int 10h) services of the emulated PC, carried out on the
// bench inside the emulator's interrupt hook. A service returns in the registers as DOS and the
// BIOS return; what needs the instruction pointer (a key read that must wait, a user break, the
// end of the program) stops the emulator and is finished between two of its runs.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "emu/dos_machine.h"
#include "emu/x86.h"
#include "platform/dos/bios_data.h"

namespace emu {

namespace {

constexpr uint32_t kBiosData = x86::linear(BIOS_DATA, 0);

enum : uint16_t {
  kHandleStdin = 0,
  kHandleStdout = 1,
  kHandleStderr = 2,
};

// IOCTL device information: the console (a character device that is standard input and
// output, in binary mode off), and a file on drive C: that has been written to.
constexpr uint16_t kConsoleDeviceInfo = 0x80D3;
constexpr uint16_t kFileOnDriveC = 0x0002;

}  // namespace

// The BIOS data area follows the screen and the keyboard: the cursor of page 0, its shape, and
// the keys waiting, as the BIOS's buffer holds them (a key with a character as the character,
// one without as 0 and its scan code in one entry).
void DosMachine::sync_bios_data() {
  const sim::TextScreen &screen = bench_.screen();
  poke16(kBiosData + BDA_CURSOR_PAGE0,
         static_cast<uint16_t>((screen.cursor_row() - 1) << 8 | (screen.cursor_col() - 1)));
  poke16(kBiosData + BDA_CURSOR_SHAPE, screen.cursor_shape());
  constexpr uint16_t first = BDA_KEYBOARD_BUFFER, end = BDA_KEYBOARD_BUFFER_END;
  uint16_t tail = first;
  const auto &codes = bench_.keyboard().codes();
  for (size_t i = 0; i < codes.size() && tail + 2 < end; ++i) {
    uint16_t entry = codes[i];
    if (codes[i] == 0 && i + 1 < codes.size()) entry = static_cast<uint16_t>(codes[++i] << 8);
    poke16(kBiosData + tail, entry);
    tail = static_cast<uint16_t>(tail + 2);
  }
  poke16(kBiosData + BDA_KEYBOARD_HEAD, first);
  poke16(kBiosData + BDA_KEYBOARD_TAIL, tail);
}

// DOS looks for a user break at the calls that check for one; int 23h is raised once the emulator
// has stopped.
bool DosMachine::check_break() {
  if (!loop_.check_break()) return false;
  stop(Action::kBreak);
  return true;
}

void DosMachine::dos_write() {
  const uint16_t handle = reg16(UC_X86_REG_BX);
  const uint16_t count = reg16(UC_X86_REG_CX);
  const uint32_t buffer = x86::linear(reg16(UC_X86_REG_DS), reg16(UC_X86_REG_DX));
  const bool to_file = handle == kHandleStdout && bench_.stdout_redirected();
  if (handle != kHandleStdout && handle != kHandleStderr) {
    return fail_service(DosError::kInvalidHandle);
  }
  std::vector<char> bytes(count);
  for (uint16_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>(peek(buffer + i));
  // Console output looks for a break as it goes; a file makes no check.
  if (to_file) {
    bench_.stdout_bytes(bytes.data(), bytes.size());
  } else if (loop_.console_output(bytes.data(), bytes.size())) {
    stop(Action::kBreak);
    return;
  }
  set_reg16(UC_X86_REG_AX, count);
  set_carry(false);
}

void DosMachine::dos_date() {
  const DosDateTime now = dos_date_time(clock_start_, bench_.clock().now());
  set_reg16(UC_X86_REG_AX, static_cast<uint16_t>(0x2A00 | now.weekday));
  set_reg16(UC_X86_REG_CX, now.year);
  set_reg16(UC_X86_REG_DX, static_cast<uint16_t>(now.month << 8 | now.day));
}

void DosMachine::dos_time() {
  const DosDateTime now = dos_date_time(clock_start_, bench_.clock().now());
  set_reg16(UC_X86_REG_CX, static_cast<uint16_t>(now.hour << 8 | now.minute));
  set_reg16(UC_X86_REG_DX, static_cast<uint16_t>(now.second << 8 | now.hundredths));
}

void DosMachine::dos_service() {
  const uint16_t ax = reg16(UC_X86_REG_AX);
  const auto al = static_cast<uint8_t>(ax);
  switch (ax >> 8) {
    case 0x07:  // direct character input without echo; no check for a break
      if (!bench_.keyboard().waiting()) {
        stop(Action::kKeyWait);
        return;
      }
      set_reg16(UC_X86_REG_AX, static_cast<uint16_t>(0x0700 | bench_.keyboard().take()));
      sync_bios_data();
      return;
    case 0x0B:  // input status; checks for a break
      if (check_break()) return;
      set_reg16(UC_X86_REG_AX,
                static_cast<uint16_t>(0x0B00 | (bench_.keyboard().waiting() ? 0xFF : 0x00)));
      return;
    case 0x25: {  // set the vector AL to DS:DX
      const uint32_t handler =
          static_cast<uint32_t>(reg16(UC_X86_REG_DS)) << 16 | reg16(UC_X86_REG_DX);
      bench_.set_vector(al, handler);
      write_vector(al, handler);
      return;
    }
    case 0x2A:  // the date: year in CX, month in DH, day in DL, day of the week in AL
      dos_date();
      return;
    case 0x2C:  // the time: hours in CH, minutes in CL, seconds in DH, hundredths in DL
      dos_time();
      return;
    case 0x35: {  // the vector AL in ES:BX
      const uint32_t handler = bench_.get_vector(al);
      set_reg16(UC_X86_REG_ES, static_cast<uint16_t>(handler >> 16));
      set_reg16(UC_X86_REG_BX, static_cast<uint16_t>(handler));
      return;
    }
    case 0x40:  // write to a handle
      dos_write();
      return;
    case 0x44: {  // IOCTL
      const uint16_t handle = reg16(UC_X86_REG_BX);
      if (al != 0x00) {
        return fail_service(DosError::kInvalidFunction);
      }
      if (handle > kHandleStderr) {
        return fail_service(DosError::kInvalidHandle);
      }
      const bool file = handle == kHandleStdout && bench_.stdout_redirected();
      const uint16_t info = file ? kFileOnDriveC : kConsoleDeviceInfo;
      set_reg16(UC_X86_REG_DX, info);
      set_reg16(UC_X86_REG_AX, info);
      set_carry(false);
      return;
    }
    case 0x48:  // allocate memory
      dos_allocate();
      return;
    case 0x49:  // free memory
      dos_free();
      return;
    case 0x4A:  // resize a memory block
      dos_resize();
      return;
    case 0x4B:  // EXEC
      dos_exec();
      return;
    case 0x4C:  // the end of the process
      exit_status_ = al;
      stop(Action::kExit);
      return;
    case 0x4D:  // the exit code of the last child
      dos_exit_code();
      return;
    default: {
      char message[96];
      std::snprintf(message, sizeof message,
                    "the program called DOS service %02Xh (AX=%04Xh), which this PC does not offer",
                    ax >> 8, ax);
      fail(message);
    }
  }
}

void DosMachine::video_service() {
  sim::TextScreen &screen = bench_.screen();
  const uint16_t ax = reg16(UC_X86_REG_AX), bx = reg16(UC_X86_REG_BX), cx = reg16(UC_X86_REG_CX),
                 dx = reg16(UC_X86_REG_DX);
  const auto al = static_cast<uint8_t>(ax);
  switch (ax >> 8) {
    case 0x01:  // cursor shape: start scan line in CH, end in CL
      screen.set_cursor_shape(cx);
      break;
    case 0x02:  // cursor position of page BH: row DH, column DL
      screen.set_cursor((dx & 0xFF) + 1, (dx >> 8) + 1);
      break;
    case 0x03:  // cursor position and shape
      set_reg16(UC_X86_REG_DX,
                static_cast<uint16_t>((screen.cursor_row() - 1) << 8 | (screen.cursor_col() - 1)));
      set_reg16(UC_X86_REG_CX, screen.cursor_shape());
      break;
    case 0x06:  // scroll the window CH,CL to DH,DL up by AL lines, blanking with attribute BH
      screen.scroll_window((cx & 0xFF) + 1, (cx >> 8) + 1, (dx & 0xFF) + 1, (dx >> 8) + 1, al,
                           static_cast<uint8_t>(bx >> 8));
      break;
    case 0x08:  // the character and attribute under the cursor
      set_reg16(UC_X86_REG_AX,
                static_cast<uint16_t>(screen.attr(screen.cursor_col(), screen.cursor_row()) << 8 |
                                      screen.ch(screen.cursor_col(), screen.cursor_row())));
      break;
    case 0x09: {  // AL with attribute BL, CX times from the cursor on; the cursor stays
      int col = screen.cursor_col(), row = screen.cursor_row();
      for (uint16_t i = 0; i < cx && row <= sim::TextScreen::kRows; ++i) {
        screen.put(col, row, al, static_cast<uint8_t>(bx));
        if (++col > sim::TextScreen::kCols) {
          col = 1;
          ++row;
        }
      }
      break;
    }
    case 0x0E:  // teletype output
      screen.teletype(al);
      break;
    case 0x0F:  // video mode 3, 80 columns, page 0
      set_reg16(UC_X86_REG_AX, static_cast<uint16_t>(sim::TextScreen::kCols << 8 | 0x03));
      set_reg16(UC_X86_REG_BX, static_cast<uint16_t>(bx & 0x00FF));
      break;
    default: {
      char message[96];
      std::snprintf(message, sizeof message,
                    "the program called video BIOS function %02Xh (AX=%04Xh), which this PC does "
                    "not offer",
                    ax >> 8, ax);
      fail(message);
      return;
    }
  }
  sync_bios_data();
}

}  // namespace emu
