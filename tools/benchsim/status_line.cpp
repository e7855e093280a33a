/*
 * Fits the status line to a width by giving each part a list of forms, longest first, and moving
 * one part at a time to its next form until the line fits. `steps` fixes the order of those moves,
 * and `form` holds the index of each part's current form. Lengths are counted in bytes, the
 * leading blank and the separators included.
 */
#include "tools/benchsim/status_line.h"

#include <vector>

namespace benchsim {

const char kTerminalKeysHint[] =
    "Ctrl-] ends the run, Ctrl-\\ is Ctrl-Break, Ctrl-C is the PC's Ctrl-C";

namespace {

std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    const size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end - at));
    // After the last word `end` is npos: substr has taken the rest, and the next search from npos
    // ends the loop.
    at = end;
  }
  return words;
}

}  // namespace

std::string status_line(size_t width, const StatusParts &parts) {
  // Each part's forms, longest first; the last may be empty (the part left out).
  enum { kTime, kCard, kCounts, kFitted, kKeys, kParts };
  std::vector<std::string> forms[kParts];
  forms[kTime] = {parts.time};
  forms[kCard] = {parts.card, ""};
  if (parts.card.empty()) forms[kCard] = {""};
  forms[kCounts] = {parts.counts, parts.short_counts, parts.tiny_counts, parts.latest_counts, ""};
  forms[kKeys] = {"Ctrl-] quits, Ctrl-\\ is Ctrl-Break", "^] quit ^\\ Break", ""};
  if (!parts.keys) forms[kKeys] = {""};
  const std::vector<std::string> fitted = words_of(parts.fitted);
  // Words drop off the end and are counted instead: "a b c", then "a b +1", then "a +2".
  for (size_t k = fitted.size(); k >= 1; --k) {
    std::string form;
    for (size_t i = 0; i < k; ++i)
      form += (i == 0 ? "" : " ") + fitted[i];
    if (k < fitted.size()) form += " +" + std::to_string(fitted.size() - k);
    forms[kFitted].push_back(form);
  }
  forms[kFitted].push_back(parts.fitted.empty() ? "no plugs" : "");
  if (parts.fitted.empty()) forms[kFitted].push_back("");

  // The order in which the parts give way.
  std::vector<int> steps;
  // These steps bring the fitted words down to the first one and its count; the kFitted step in
  // the list below then removes the part. Three words make four forms, so two steps here.
  for (size_t i = 0; i + 2 < forms[kFitted].size(); ++i)
    steps.push_back(kFitted);
  for (const int part : {kKeys, kCounts, kFitted, kCard, kCounts, kCounts, kKeys, kCounts})
    steps.push_back(part);

  size_t form[kParts] = {};
  auto line = [&] {
    std::string text;
    for (const int part : {kTime, kCard, kCounts, kFitted, kKeys}) {
      const std::string &f = forms[part][form[part]];
      if (!f.empty()) text += (text.empty() ? " " : " | ") + f;
    }
    return text;
  };
  std::string text = line();
  for (const int part : steps) {
    if (text.size() <= width) break;
    // A part already at its last form stays there, so a step for an absent part changes nothing.
    if (form[part] + 1 < forms[part].size()) ++form[part];
    text = line();
  }
  // The time has a single form and cannot give way: when even that is too wide, the result is
  // empty.
  return text.size() <= width ? text : "";
}

}  // namespace benchsim
