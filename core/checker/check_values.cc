/*
 * Reads exactly typed values out of parsed TOML tables and words the errors about names. The
 * readers answer a missing key or a wrong type with an empty result or false, so callers need no
 * type check of their own. Row names flow from table_rows to named_rows, which calls
 * first_named_row until no row is left. check_part_name uses none of the readers; it builds its
 * messages with fill, which ends in fill_pattern.
 */
#include "core/checker/check_values.h"


namespace kestrava {

// Only the pattern is scanned, so a "{}" inside an inserted value stays as it is. Once the values
// run out, further "{}" are copied literally: "{} and {}" with the one value "a" gives "a and {}".
// Surplus values are ignored.
std::string detail::fill_pattern(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < values.size()) {
      out += values[next++];
      // Steps over the closing brace; the loop's own increment steps over the opening one.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string toml_str(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return "";
  if (const auto* text = node->as_string()) return text->get();
  return "";
}

std::vector<const toml::table*> table_rows(const toml::node* value) {
  std::vector<const toml::table*> rows;
  if (!value) return rows;
  const toml::array* array = value->as_array();
  if (!array) return rows;
  for (const toml::node& element : *array) {
    if (const auto* row = element.as_table()) rows.push_back(row);
  }
  return rows;
}

std::optional<std::string> first_named_row(std::span<const toml::table* const>& rows) {
  while (!rows.empty()) {
    std::string name = toml_str(*rows.front(), "name");
    // Advances before the name is tested, so a nameless row is used up too and both this loop and
    // the one in named_rows come to an end.
    rows = rows.subspan(1);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::vector<std::string> named_rows(const std::vector<const toml::table*>& rows) {
  std::vector<std::string> names;
  std::span<const toml::table* const> remaining(rows);
  while (auto name = first_named_row(remaining)) names.push_back(std::move(*name));
  return names;
}

bool key_present(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return false;
  const toml::array* array = node->as_array();
  // Anything but an array counts as present, even false or an empty string.
  return !array || !array->empty();
}

bool is_true(const toml::node* value) {
  if (!value) return false;
  const auto* flag = value->as_boolean();
  return flag && flag->get();
}

namespace {

bool well_formed_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Looks only behind the last underscore: "horn_2" matches, while "horn_", "horn2" and "horn_2_b"
// do not.
bool ends_in_underscore_digits(std::string_view name) {
  const size_t last = name.rfind('_');
  if (last == std::string_view::npos) return false;
  const std::string_view tail = name.substr(last + 1);
  if (tail.empty()) return false;
  for (char c : tail) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void check_part_name(std::vector<Issue>& issues, std::string_view file, std::string_view label,
                     std::string_view name) {
  if (!well_formed_name(name)) {
    push_issue_owned(issues, Level::error, file,
                     fill("{} \"{}\" must be 1 to 32 characters of a-z, 0-9 and _, starting with a letter.",
                                 label, name));
    // A name such as "Horn_2" breaks both rules but gets only this first error.
    return;
  }
  if (ends_in_underscore_digits(name)) {
    push_issue_owned(issues, Level::error, file,
                     fill("{} \"{}\" ends in _ and digits, which the game keeps for a second machine of a kind.",
                                 label, name));
  }
}

}  // namespace kestrava
