// The key script: a character stands for its code page 866 code; {esc} {enter} {space} {tab}
// {backspace} {ctrl+c}, the extended keys of sim/keyboard.h ({f1}..{f10} {up} {down} {left}
// {right} {home} {end} {pgup} {pgdn} {ins} {del}), {alt+X}, {0xHH}, {break} and {wait:MS}.
// Names are not case-sensitive. Keys before the first wait are typed ahead.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace benchsim {

// Throws std::invalid_argument with a message that names what is wrong.
std::vector<sim::Bench::ScriptedKey> parse_key_script(const std::string &script);

}  // namespace benchsim
