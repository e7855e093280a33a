// The dumps at the end of a run: the screen as JSON and as text, and the hardware state as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/bench.h"

namespace benchsim {

nlohmann::ordered_json screen_json(const sim::TextScreen &screen);
// The screen's 25 rows as UTF-8 lines, without their trailing blanks.
std::string screen_text(const sim::TextScreen &screen);
nlohmann::ordered_json state_json(const sim::Bench &bench);
std::string far_address_text(uint32_t address);  // "F000:FF53"

}  // namespace benchsim
