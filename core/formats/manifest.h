// A mod's manifest: the Manifest record read from the parsed top-level table
// of its mod.toml, the loader-mod test, and the leading "_"/"." name rules.
//
// Reading never fails: values of unexpected kinds read as empty texts, empty
// lists or skipped elements; judging them is the checker's work. The record
// owns copies of everything. Free functions, no state; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace kestrava {

struct Requirement {
  std::string id;
  int64_t min_version = 0;  // 0 when none is given
};

struct ModItem {
  std::string id;
  std::string file;  // the item's machine file as written
};

struct Manifest {
  std::string id;
  std::string name;
  std::string author;
  std::string version;
  std::vector<Requirement> requirements;  // "requires" ("requires" is a C++ keyword)
  std::vector<ModItem> items;
  std::vector<std::string> game;  // game builds the mod was made for
  std::string loader;
  bool is_loader_mod = false;
};

// folder_name: the last component of the mod's folder (or loader ZIP file).
Manifest read_manifest(const toml::table& table, std::string_view folder_name);
// True when the table has neither a "format" nor an "item" key at its top level.
bool is_loader_manifest(const toml::table& table);
// Text of a value: texts as they are, integers in decimal, floats in their
// shortest form without exponent ("2" for 2.0, "inf", "-inf", "NaN"); other
// kinds and a null node give "".
std::string value_text(const toml::node* value);
// A text or a table with "id" (and an integer "min_version"); else nothing.
std::optional<Requirement> read_requirement(const toml::node& value);
// Whether the name starts with "_" or ".".
bool has_off_prefix(std::string_view name);
// The name without all of its leading "_" and "." characters.
std::string strip_off_prefix(std::string_view name);

}  // namespace kestrava
