// Readable names for parameterised test cases, so a failing case prints as
// "Cases/ManifestRules.GiveTheseIssuesInThisOrder/format_0_is_old" and not
// as a dump of its bytes. gtest takes only letters, digits and "_" in a name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrava::testing_names {

// ASCII letters and digits kept, every run of other bytes made one "_", no
// "_" at either end, at most 60 characters; "empty" when nothing is left.
std::string readable_name(std::string_view text);

// For cases without a title of their own, whose texts may come out alike
// once cleaned: the case's index, "_", then readable_name(text).
std::string numbered_name(std::size_t index, std::string_view text);

}  // namespace kestrava::testing_names
