/*
 * Cleans text into test names in one pass. A dropped byte only sets a flag, and "_" is written
 * once a kept character follows, so "--a  b!" becomes "a_b".
 */
#include "tests/support/param_names.h"

namespace kestrava::testing_names {

std::string readable_name(std::string_view text) {
  constexpr std::size_t kLongest = 60;
  std::string name;
  bool gap = false;
  for (const char c : text) {
    // Plain ASCII ranges, so the locale can't let other letters through.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '_';
    gap = false;
    name += c;
    if (name.size() >= kLongest) break;
  }
  return name.empty() ? "empty" : name;
}

std::string numbered_name(std::size_t index, std::string_view text) {
  return std::to_string(index) + "_" + readable_name(text);
}

}  // namespace kestrava::testing_names
