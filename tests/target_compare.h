// What the two targets may show differently by nature, for the tests that compare them: the
// vectors that the DOS platform itself takes over at start (the divide error and the user
// break), and the handlers' addresses (the native ones are stand-ins).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace testing_bench {

inline bool platform_vector_number(uint16_t n) {
  return n == 0x00 || n == 0x23;
}

// A state dump as both targets must have it: the platform's vectors left out, a vector that
// holds a handler named HANDLER.
inline nlohmann::ordered_json comparable_state(nlohmann::ordered_json state) {
  nlohmann::ordered_json vectors = nlohmann::ordered_json::array();
  for (auto v : state["vectors"]) {
    if (platform_vector_number(v["number"].get<uint16_t>())) continue;
    if (v["now"] != v["at_start"]) v["now"] = "HANDLER";
    vectors.push_back(v);
  }
  state["vectors"] = vectors;
  return state;
}

}  // namespace testing_bench
