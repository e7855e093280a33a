// The keyboard as DOS hands it to a program: a queue of key codes. A key with a character is its
// code page 866 code; a key without one (function keys, cursor keys, Alt combinations) is 0
// followed by its scan code.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// The scan code that follows the 0 of Alt with a letter or a digit, or -1 for other characters.
inline int alt_scan_code(char32_t c) {
  static constexpr char kRows[3][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirst[3] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; kRows[r][i] != '\0'; ++i) {
      if (static_cast<char32_t>(kRows[r][i]) == c) return kFirst[r] + i;
    }
  }
  if (c >= '1' && c <= '9') return 120 + static_cast<int>(c - '1');
  if (c == '0') return 129;
  return -1;
}

// The keys without a character: each is 0 followed by its scan code.
struct ExtendedKey {
  const char *name;  // as the key script writes it, in braces
  uint8_t scan;
};
inline constexpr ExtendedKey kExtendedKeys[] = {
    {"f1", 59},    {"f2", 60},  {"f3", 61},   {"f4", 62},   {"f5", 63},  {"f6", 64},   {"f7", 65},
    {"f8", 66},    {"f9", 67},  {"f10", 68},  {"home", 71}, {"up", 72},  {"pgup", 73}, {"left", 75},
    {"right", 77}, {"end", 79}, {"down", 80}, {"pgdn", 81}, {"ins", 82}, {"del", 83},
};

// The scan code of an extended key's name, or -1.
inline int extended_scan_code(std::string_view name) {
  for (const ExtendedKey &key : kExtendedKeys) {
    if (name == key.name) return key.scan;
  }
  return -1;
}

// The keyboard BIOS's type-ahead buffer, and what the console driver holds in front of it.
//
// A Ctrl-Break reaches no program as a key: the BIOS empties its buffer and raises int 1Bh, and
// the console driver's handler of int 1Bh holds a Ctrl-C (3) that its next read or status check
// gives ahead of any key (MS-DOS's CON driver: CBREAK sets ALTAH, which CHRIN and the status
// read answer first). So a read gets 3 and a status check sees 3 waiting, which DOS's check
// for a break takes as a break; either way the break is used up. The BIOS also leaves a null
// word in its buffer, which the driver skips unseen: not modelled.
class Keyboard {
 public:
  static constexpr uint8_t kCtrlC = 3;

  void press(const std::vector<uint8_t> &codes) {
    codes_.insert(codes_.end(), codes.begin(), codes.end());
  }
  // A Ctrl-Break: the keys typed ahead are lost, a scan code still to come after a 0 too.
  void ctrl_break() {
    codes_.clear();
    next_ = 0;
    break_held_ = true;
  }
  bool waiting() const { return break_held_ || next_ < codes_.size(); }
  uint8_t take() {
    if (on_take) on_take();
    if (std::exchange(break_held_, false)) return kCtrlC;
    return pop();
  }
  // DOS's break check takes a Ctrl-C that waits first in line (the driver's held one, or the
  // buffer's first key): the program never reads it.
  bool take_ctrl_c() {
    if (std::exchange(break_held_, false)) return true;
    if (next_ == codes_.size() || codes_[next_] != kCtrlC) return false;
    pop();
    return true;
  }
  // The Ctrl-C that a Ctrl-Break left with the console driver, ahead of the buffer.
  bool break_held() const { return break_held_; }
  // The codes waiting in the BIOS's buffer, first in line first.
  size_t size() const { return codes_.size() - next_; }
  std::span<const uint8_t> codes() const { return {codes_.data() + next_, size()}; }
  // Called as the program takes a code, before it is taken: a moment when it waits on the user
  // and its screen is complete.
  std::function<void()> on_take;

 private:
  uint8_t pop() {
    const uint8_t code = codes_.at(next_);
    if (++next_ == codes_.size()) {
      codes_.clear();
      next_ = 0;
    }
    return code;
  }

  // The codes pressed since the queue was last empty, and the first of them not yet taken.
  std::vector<uint8_t> codes_;
  size_t next_ = 0;
  bool break_held_ = false;
};

}  // namespace sim
