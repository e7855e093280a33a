// The keyboard as DOS hands it to a program: a queue of key codes. A key with a character is its
// code page 866 code; a key without one (function keys, cursor keys, Alt combinations) is 0
// followed by its scan code.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class Keyboard {
 public:
  void press(const std::vector<uint8_t> &codes) {
    codes_.insert(codes_.end(), codes.begin(), codes.end());
  }
  bool waiting() const { return !codes_.empty(); }
  uint8_t take() {
    const uint8_t code = codes_.front();
    codes_.pop_front();
    return code;
  }
  size_t size() const { return codes_.size(); }

 private:
  std::deque<uint8_t> codes_;
};

}  // namespace sim
