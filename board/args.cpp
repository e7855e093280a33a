#include "board/args.h"

namespace {

struct Splitter {
  const char *tail;
  uint16_t length;
  uint16_t pos;
  char *storage;
  uint16_t storage_size;
  uint16_t used;
  char **argv;
  int max_args;
  int argc;
  char *current;  // the argument being collected, or null when it is dropped
  bool full;      // storage ran out: the argument it ran out in and all after it are dropped

  bool at_end() const { return pos >= length; }
  char peek(uint16_t ahead = 0) const { return pos + ahead < length ? tail[pos + ahead] : '\0'; }
  bool escaped_quote() const { return peek() == '\\' && pos + 1 < length && peek(1) == '"'; }

  void begin() {
    // One byte for the zero that ends the argument is always kept free.
    current = (!full && argc <= max_args && used < storage_size) ? storage + used : nullptr;
  }
  void add(char c) {
    if (current == nullptr) return;
    if (used + 1 < storage_size) {
      storage[used++] = c;
    } else {
      full = true;
    }
  }
  void finish(bool keep) {
    if (current == nullptr) return;
    if (!keep || full) {
      used = (uint16_t)(current - storage);
      return;
    }
    storage[used++] = '\0';
    argv[argc++] = current;
  }
  // Takes one character of an argument, the two-byte \" included.
  void take() {
    if (escaped_quote()) {
      add('"');
      pos += 2;
    } else {
      add(tail[pos++]);
    }
  }
};

bool is_separator(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

int split_arguments(const char *tail, uint16_t length, char *storage, uint16_t storage_size,
                    char *argv[], int max_args) {
  Splitter s{tail, length, 0, storage, storage_size, 0, argv, max_args, 1, nullptr, false};
  while (!s.at_end()) {
    const char c = s.peek();
    if (is_separator(c)) {
      ++s.pos;
    } else if (c == '"') {
      ++s.pos;
      s.begin();
      const uint16_t start = s.used;
      while (!s.at_end() && s.peek() != '"')
        s.take();
      if (!s.at_end()) ++s.pos;  // the closing quote
      s.finish(s.used != start);
    } else {
      s.begin();
      while (!s.at_end() && !is_separator(s.peek()) && s.peek() != '"')
        s.take();
      s.finish(true);
    }
  }
  argv[s.argc] = nullptr;
  return s.argc;
}
