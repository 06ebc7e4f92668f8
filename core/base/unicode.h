// Unicode rules the program applies to texts: full lower-casing and the
// White_Space property, both from ICU rather than hand tables.
//
// Pure functions of their text; safe to call from any thread. Invalid UTF-8
// sequences never count as white space and are lower-cased to U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

// Full Unicode lower-casing, independent of any locale ("İ" gives "i̇").
std::string lower_text(std::string_view text);
// Whether the code point has the White_Space property.
bool is_white_space(char32_t code_point);
// The text without White_Space code points at either end.
std::string_view trim_white_space(std::string_view text);
// The pieces between runs of White_Space; empty pieces are skipped.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace kestrava
