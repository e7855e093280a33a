/*
 * Joins a curses terminal to the simulated PC in both directions. Each call of tick() or idle()
 * refreshes the counts, holds virtual time to wall time if asked, feeds waiting keys to the
 * bench's keyboard and redraws what changed. The screen's generation number decides whether the
 * cells are painted again, and setting drawn_generation_ to ~0 forces it. A stop leaves through a
 * thrown sim::RunEnd; restore_terminal() gives the terminal back at normal exit and on the fatal
 * signals caught here.
 */
#include "tools/benchsim/terminal.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/ncurses.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "sim/bench.h"
#include "sim/keyboard.h"
#include "sim/text_screen.h"
#include "tools/benchsim/glyphs.h"
#include "tools/benchsim/report.h"
#include "tools/benchsim/status_line.h"
#include "tools/benchsim/stop_signal.h"

namespace benchsim {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(30);
constexpr auto kHintFor = std::chrono::seconds(4);
constexpr int kStopKey = 0x1D;   // Ctrl-]: ends the run from the terminal
constexpr int kBreakKey = 0x1C;  // Ctrl-\: the PC's Ctrl-Break

bool g_curses_on = false;

void restore_terminal() {
  // The flag is cleared first, so the destructor, the exit handler and a signal can each call this
  // and endwin() runs once.
  if (g_curses_on) {
    g_curses_on = false;
    endwin();
  }
}

extern "C" void on_fatal_signal(int sig) {
  restore_terminal();
  // With the default action back, raising the signal again ends the process by that signal, which
  // its parent can then see.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The PC's colours in curses' order.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool g_bright_colours = false;

short pair_for(uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  // Pair 0 is curses' own, so these run from 1 to 128; white on blue, 0x1F, gives 1 + 1 * 16 + 15
  // = 32. The blink bit is masked off.
  return static_cast<short>(1 + bg * 16 + fg);
}

void init_colours() {
  start_color();
  g_bright_colours = COLORS >= 16;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 16; ++fg) {
      // Light red, 12, takes the red of 12 & 7 = 4 and adds 8 where the terminal has 16 colours;
      // elsewhere it stays red and draw() adds bold.
      short curses_fg = kCursesColour[fg & 7];
      if (g_bright_colours && fg >= 8) curses_fg = static_cast<short>(curses_fg + 8);
      init_pair(pair_for(static_cast<uint8_t>(bg << 4 | fg)), curses_fg, kCursesColour[bg]);
    }
  }
}

// The terminal's keys without a character, by the names of the PC's extended keys.
struct CursesKey {
  int key;
  const char *name;
};
constexpr CursesKey kCursesKeys[] = {
    {KEY_UP, "up"},     {KEY_DOWN, "down"}, {KEY_LEFT, "left"},  {KEY_RIGHT, "right"},
    {KEY_HOME, "home"}, {KEY_END, "end"},   {KEY_PPAGE, "pgup"}, {KEY_NPAGE, "pgdn"},
    {KEY_IC, "ins"},    {KEY_DC, "del"},
};

// The DOS codes of a terminal key; empty where it has none.
std::vector<uint8_t> dos_codes(int status, wint_t key) {
  if (status == KEY_CODE_YES) {
    if (key >= KEY_F(1) && key <= KEY_F(10)) {
      const std::string name = "f" + std::to_string(key - KEY_F(0));
      // An extended key is two bytes to DOS, a 0 and then its scan code.
      return {0, static_cast<uint8_t>(sim::extended_scan_code(name))};
    }
    for (const CursesKey &k : kCursesKeys) {
      if (static_cast<int>(key) == k.key) {
        return {0, static_cast<uint8_t>(sim::extended_scan_code(k.name))};
      }
    }
    if (key == KEY_ENTER) return {13};
    if (key == KEY_BACKSPACE) return {8};
    return {};
  }
  if (key == '\n') return {13};
  if (key == 127) return {8};
  const int code = sim::cp866_from_unicode(static_cast<char32_t>(key));
  if (code < 0) return {};
  return {static_cast<uint8_t>(code)};
}

}  // namespace

CursesTerminal::CursesTerminal(bool real_speed, std::string fitted, RunLog &log, int tty)
    : real_speed_(real_speed), fitted_(std::move(fitted)), log_(log) {
  for (int code = 0; code < 256; ++code) {
    const char32_t glyph = sim::cp866_glyph(static_cast<uint8_t>(code));
    glyphs_[code] = static_cast<wchar_t>(shows(glyph) ? glyph : cell_fallback(glyph));
  }
  // Milliseconds that curses waits after an Esc for the rest of a key's sequence; the final 0
  // leaves alone a value the user has set.
  setenv("ESCDELAY", "25", 0);
  FILE *out = stdout, *in = stdin;
  if (tty >= 0) {
    out = fdopen(tty, "w");
    in = fdopen(dup(tty), "r");
    if (out == nullptr || in == nullptr) throw std::runtime_error("cannot open the terminal");
  }
  if (const auto refusal = terminal_refusal(fileno(out))) throw std::runtime_error(*refusal);
  if (newterm(nullptr, out, in) == nullptr) throw std::runtime_error("cannot start the terminal");
  g_curses_on = true;
  std::atexit(restore_terminal);
  for (int sig : {SIGQUIT, SIGSEGV, SIGABRT})
    std::signal(sig, on_fatal_signal);
  if (COLS < sim::TextScreen::kCols || LINES < sim::TextScreen::kRows) {
    const std::string size = std::to_string(COLS) + "x" + std::to_string(LINES);
    // The destructor does not run for a constructor that throws, so curses is ended here, before
    // the message goes out.
    restore_terminal();
    throw std::runtime_error(
        "the terminal is " + size +
        "; the bench's screen needs at least 80x25 (80x26 with the status line)");
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  if (has_colors()) init_colours();
  wall_start_ = std::chrono::steady_clock::now();
  // Set back by one interval so that the first draw is not held off.
  last_draw_ = wall_start_ - kRedrawEvery;
}

CursesTerminal::~CursesTerminal() {
  restore_terminal();
}

void CursesTerminal::pace(sim::Bench &bench) {
  if (!real_speed_) return;
  const auto virtual_elapsed = std::chrono::nanoseconds(bench.clock().now());
  const auto wall_elapsed = std::chrono::steady_clock::now() - wall_start_;
  // Only a run ahead of the wall clock is slowed: at 1000 ms virtual and 950 ms real it is 50 ms
  // ahead and sleeps 20, leaving the rest to later calls. One that is behind goes on at full
  // speed.
  if (virtual_elapsed > wall_elapsed) {
    // Sleep in short slices so that keys and redraws keep coming.
    const auto ahead = virtual_elapsed - wall_elapsed;
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(ahead, std::chrono::milliseconds(20)));
  }
}

void CursesTerminal::poll_keys(sim::Bench &bench) {
  if (stop_signal() != 0) throw sim::RunEnd{sim::EndReason::kStopped, 0};
  timeout(0);
  for (;;) {
    wint_t key = 0;
    const int status = get_wch(&key);
    if (status == ERR) return;
    if (status == KEY_CODE_YES && key == KEY_RESIZE) {
      clear();
      drawn_generation_ = ~0ull;
      continue;
    }
    if (status == OK && key == kStopKey) throw sim::RunEnd{sim::EndReason::kStopped, 0};
    if (status == OK && key == kBreakKey) {
      bench.raise_break();
      continue;
    }
    if (status == OK && key == 27) {
      // Esc followed at once by a letter is the terminal's Alt combination.
      wint_t next = 0;
      timeout(0);
      const int next_status = get_wch(&next);
      // Esc then x becomes 0 and the scan code of Alt-X if the letter has one, otherwise two
      // separate keys. With nothing after it, Esc falls through to the plain press below.
      if (next_status == OK) {
        const int scan = sim::alt_scan_code(static_cast<char32_t>(next));
        if (scan >= 0) {
          bench.keyboard().press({0, static_cast<uint8_t>(scan)});
          continue;
        }
        bench.keyboard().press({27});
        bench.keyboard().press(dos_codes(next_status, next));
        continue;
      }
    }
    bench.keyboard().press(dos_codes(status, key));
  }
}

void CursesTerminal::draw(sim::Bench &bench, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  const bool status_row = LINES > sim::TextScreen::kRows;
  // Where no row is left for the status line, the terminal's keys show over the screen's last
  // row for a moment at start.
  const bool hint = !status_row && now - wall_start_ < kHintFor;
  // The hint's time is over: a full repaint brings back the row it covered.
  if (hint_shown_ && !hint) drawn_generation_ = ~0ull;
  const sim::TextScreen &screen = bench.screen();
  if (screen.generation() != drawn_generation_) {
    drawn_generation_ = screen.generation();
    for (int row = 1; row <= sim::TextScreen::kRows; ++row) {
      for (int col = 1; col <= sim::TextScreen::kCols; ++col) {
        const uint8_t attr = screen.attr(col, row);
        wchar_t glyph[2] = {glyphs_[screen.ch(col, row)], 0};
        cchar_t cell;
        // On eight colours, 0x8C becomes bold red that blinks: bit 3 turns into bold and bit 7
        // into blink.
        attr_t extra = (!g_bright_colours && (attr & 0x08)) ? A_BOLD : A_NORMAL;
        if (attr & 0x80) extra |= A_BLINK;
        setcchar(&cell, glyph, extra, has_colors() ? pair_for(attr & 0x7F) : 0, nullptr);
        mvadd_wch(row - 1, col - 1, &cell);
      }
    }
    hint_shown_ = false;
  }
  if (hint && !hint_shown_) {
    attrset(A_REVERSE);
    mvaddnstr(sim::TextScreen::kRows - 1, 0, (std::string(" ") + kTerminalKeysHint + " ").c_str(),
              COLS);
    attrset(A_NORMAL);
    hint_shown_ = true;
  }
  if (status_row) draw_status(bench);
  // Moved last, since painting the cells and the status line leaves the cursor where they ended.
  move(screen.cursor_row() - 1, screen.cursor_col() - 1);
  curs_set(screen.cursor_visible() ? 1 : 0);
  refresh();
}

void CursesTerminal::draw_status(sim::Bench &bench) {
  const auto &config = bench.config();
  StatusParts parts;
  parts.time = virtual_time(bench.clock().now());
  if (config.card_fitted) {
    char card[32];
    std::snprintf(card, sizeof card, "card %X:%d", config.base, config.irq);
    parts.card = card;
  } else {
    parts.card = "no card";
  }
  parts.counts = log_.counts();
  parts.short_counts = log_.short_counts();
  parts.tiny_counts = log_.tiny_counts();
  parts.latest_counts = log_.latest_counts();
  parts.fitted = fitted_;
  attrset(A_REVERSE);
  mvaddstr(sim::TextScreen::kRows, 0, status_line(static_cast<size_t>(COLS), parts).c_str());
  clrtoeol();
  attrset(A_NORMAL);
}

void CursesTerminal::tick(sim::Bench &bench) {
  log_.look();
  pace(bench);
  poll_keys(bench);
  draw(bench, false);
}

void CursesTerminal::idle(sim::Bench &bench) {
  log_.look();
  // Draws ahead of the sleeps, so that recent output shows during the wait; keys are polled last,
  // to catch those typed meanwhile.
  draw(bench, false);
  pace(bench);
  // Without pacing nothing else here would sleep, and an idle program would keep a processor busy.
  if (!real_speed_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  poll_keys(bench);
}

}  // namespace benchsim
