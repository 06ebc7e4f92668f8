// Small readers of TOML values and the id/name rule that the manifest and
// machine-file rules share.
//
// Pure functions over parsed toml++ tables; they never throw and never look
// at the file system. Every reader uses the exact node type: toml++'s
// permissive value<T>() would read 2.0 as an integer or 1 as true, which the
// rules must not do. Thread safety: stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <toml++/toml.h>

#include "core/checker/check_report.h"

namespace kestrava {

namespace detail {
inline std::string fill_arg(std::string_view text) { return std::string(text); }
template <class Int>
  requires std::is_integral_v<Int>
std::string fill_arg(Int number) {
  return std::to_string(number);
}
std::string fill_pattern(std::string_view pattern, const std::vector<std::string>& values);
}  // namespace detail

// A message with each "{}" replaced by the next value, in order.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... values) {
  return detail::fill_pattern(pattern, {detail::fill_arg(values)...});
}

// The key's value when it is a string, else "" (also when missing).
std::string toml_str(const toml::table& table, std::string_view key);
// The table elements of an array, in order; anything else gives none.
std::vector<const toml::table*> table_rows(const toml::node* value);
// The next row's "name" that is a non-empty string; rows advances past every
// row looked at. Nothing when no such row is left.
std::optional<std::string> first_named_row(std::span<const toml::table* const>& rows);
// The non-empty string "name"s of the rows, in row order, repeats kept.
std::vector<std::string> named_rows(const std::vector<const toml::table*>& rows);
// A key exists and its value is not an empty array.
bool key_present(const toml::table& table, std::string_view key);
// The value is the boolean true (not 1, not "true").
bool is_true(const toml::node* value);

// Appends at most one error about an id or name; label starts the message
// ("The id", "Item id", "[[ram]] name").
void check_part_name(std::vector<Issue>& issues, std::string_view file, std::string_view label,
                     std::string_view name);

}  // namespace kestrava
