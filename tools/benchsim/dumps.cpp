/*
 * Turns the simulated screen and hardware into the dumps' contents, reading through const
 * references and changing nothing on the bench. The JSON builders fill their arrays first and then
 * join them into one object, and state_json writes its vectors through far_address_text. Channels,
 * ports and rows are asked for by numbers from 1, interrupt lines from 0.
 */
#include "tools/benchsim/dumps.h"

#include <cstdio>

namespace benchsim {

std::string far_address_text(uint32_t address) {
  // Four digits, a colon, four digits and the closing null make exactly 10: 0xF000FF53 becomes
  // F000:FF53.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", address >> 16, address & 0xFFFF);
  return text;
}

nlohmann::ordered_json screen_json(const sim::TextScreen &screen) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array(),
                         attrs = nlohmann::ordered_json::array();
  for (int row = 1; row <= sim::TextScreen::kRows; ++row) {
    rows.push_back(screen.row_text(row));
    attrs.push_back(screen.row_attrs(row));
  }
  // A braced list of pairs that each begin with a string becomes a JSON object, and ordered_json
  // keeps its keys in the order written here.
  return {{"rows", rows},
          {"attrs", attrs},
          {"cursor",
           {{"col", screen.cursor_col()},
            {"row", screen.cursor_row()},
            {"visible", screen.cursor_visible()}}}};
}

std::string screen_text(const sim::TextScreen &screen) {
  std::string text;
  for (int row = 1; row <= sim::TextScreen::kRows; ++row) {
    std::string line = screen.row_text(row);
    // In a row of blanks the search gives npos, and npos + 1 wraps to 0: the whole line is erased
    // and an empty one remains, so the row count holds.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

nlohmann::ordered_json state_json(const sim::Bench &bench) {
  nlohmann::ordered_json rk = nlohmann::ordered_json::array();
  for (int channel = 1; channel <= sim::RkBlock::kChannels; ++channel) {
    rk.push_back({{"channel", channel},
                  {"direction", bench.card().rk().direction(channel)},
                  {"data", bench.card().rk().data(channel)}});
  }
  nlohmann::ordered_json uart = nlohmann::ordered_json::array();
  for (int com = 1; com <= sim::Card::kChannels; ++com) {
    const sim::Uart8250 &u = bench.card().uart(com);
    uart.push_back({{"com", com},
                    {"ier", u.ier()},
                    {"lcr", u.lcr()},
                    {"mcr", u.mcr()},
                    {"divisor", u.divisor()}});
  }
  auto used = bench.vectors_used();
  // Put into a local copy, so that the card's vector is listed even if the bench does not count it
  // as used.
  used.insert(bench.card_vector());
  nlohmann::ordered_json vectors = nlohmann::ordered_json::array();
  for (const uint8_t n : used) {
    vectors.push_back({{"number", n},
                       {"now", far_address_text(bench.vector(n))},
                       {"at_start", far_address_text(bench.vector_at_start(n))}});
  }
  // Only the lines that saw any, so a run without them dumps an empty list.
  nlohmann::ordered_json by_line = nlohmann::ordered_json::array();
  for (int irq = 0; irq < 16; ++irq) {
    const sim::Bench::Unexpected &u = bench.unexpected(irq);
    // The spurious count takes no part in this test.
    if (u.card_hooked + u.card_not_hooked == 0) continue;
    by_line.push_back({{"irq", irq},
                       {"card_hooked", u.card_hooked},
                       {"card_not_hooked", u.card_not_hooked},
                       {"spurious", u.spurious}});
  }
  const sim::PicPair &pic = bench.pic();
  return {{"uart", uart},
          {"rk", rk},
          {"pic",
           {{"master_imr", pic.master_imr()},
            {"slave_imr", pic.slave_imr()},
            {"master_isr", pic.master_isr()},
            {"slave_isr", pic.slave_isr()}}},
          {"vectors", vectors},
          {"unexpected_interrupts", bench.unexpected_interrupts()},
          {"unexpected_by_line", by_line}};
}

}  // namespace benchsim
