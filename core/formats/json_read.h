// Reading JSON that comes from outside the program (the Steam child's answer
// line, Steam's and GitHub's answers, the settings and sets files) under one
// nesting bound.
//
// nlohmann's parser keeps its own stack, but writing, comparing and copying a
// value recurse once per level: a value nested a hundred thousand levels deep
// parses fine and ends the process when it is later written as a reply. No
// record the program reads nests past a handful of levels, so 512 leaves
// room for any unknown member while keeping those walks a few dozen KiB of
// stack.
//
// Free functions, no state; safe to call from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrava {

inline constexpr size_t kMaxJsonDepth = 512;

// The reader's error for a value that nests deeper than kMaxJsonDepth.
std::string json_too_deep_text();

// Whether the text opens more than kMaxJsonDepth arrays or objects at once
// before it stops being JSON; a syntax error alone is left to the parser.
bool json_too_deep(std::string_view text);

// One JSON value and nothing but white space after it, within the bound. The
// error is the reader's own text (nlohmann's what(), or json_too_deep_text).
std::expected<nlohmann::json, std::string> parse_json_bounded(std::string_view text);

}  // namespace kestrava
