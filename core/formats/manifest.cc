/*
 * Turns a parsed mod.toml table into a Manifest, replacing whatever has an unexpected kind with an
 * empty value or leaving it out. read_manifest first settles which kind of mod the table
 * describes, because that decides where the id comes from, and then fills the remaining fields
 * through value_text and read_requirement. The name is read after the id since it falls back to
 * it.
 */
#include "core/formats/manifest.h"

#include <charconv>
#include <cmath>

#include "core/formats/toml_read.h"

namespace kestrava {

// Just the presence of the keys counts, not their kind: "item = 3" already makes the table a
// game-format one.
bool is_loader_manifest(const toml::table& table) {
  return !table.contains("format") && !table.contains("item");
}

std::string value_text(const toml::node* value) {
  if (value == nullptr) return "";
  if (const std::string* text = toml_string(value)) return *text;
  if (auto integer = toml_integer(value)) return std::to_string(*integer);
  if (auto number = toml_float(value)) {
    // Handled before to_chars, whose own spelling of not-a-number differs from the "NaN" promised
    // here.
    if (std::isnan(*number)) return "NaN";
    if (std::isinf(*number)) return *number < 0 ? "-inf" : "inf";
    // Fixed notation, shortest digits that read back as the same number.
    char buffer[400];
    // Fixed notation of a double can run past 300 characters, at both the largest and the smallest
    // magnitudes; 400 holds the longest.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *number, std::chars_format::fixed);
    if (ec != std::errc()) return "";
    return std::string(buffer, end);
  }
  return "";
}

std::optional<Requirement> read_requirement(const toml::node& value) {
  if (const std::string* text = toml_string(&value)) return Requirement{*text, 0};
  if (const toml::table* table = value.as_table()) {
    // A min_version of another kind, such as 3.5, counts as 0, and the requirement is kept even
    // when its id is empty.
    return Requirement{value_text(table->get("id")), toml_integer(table->get("min_version")).value_or(0)};
  }
  return std::nullopt;
}

bool has_off_prefix(std::string_view name) {
  return !name.empty() && (name.front() == '_' || name.front() == '.');
}

std::string strip_off_prefix(std::string_view name) {
  while (has_off_prefix(name)) name.remove_prefix(1);
  return std::string(name);
}

Manifest read_manifest(const toml::table& table, std::string_view folder_name) {
  Manifest manifest;
  manifest.is_loader_mod = is_loader_manifest(table);
  // A loader mod's own "id" key is ignored, so its id comes from the folder name on the next line.
  if (!manifest.is_loader_mod) manifest.id = value_text(table.get("id"));
  if (manifest.id.empty()) manifest.id = strip_off_prefix(folder_name);
  manifest.name = value_text(table.get("name"));
  if (manifest.name.empty()) manifest.name = manifest.id;
  manifest.author = value_text(table.get("author"));
  manifest.version = value_text(table.get("version"));
  manifest.loader = value_text(table.get("loader"));
  if (const toml::array* requires_list = table.get_as<toml::array>("requires")) {
    for (const toml::node& element : *requires_list) {
      if (auto requirement = read_requirement(element)) manifest.requirements.push_back(std::move(*requirement));
    }
  }
  if (const toml::array* items = table.get_as<toml::array>("item")) {
    for (const toml::node& element : *items) {
      // Elements that are not tables are skipped; a table lacking "id" or "file" still gives an
      // item, with that text empty.
      if (const toml::table* row = element.as_table())
        manifest.items.push_back(ModItem{value_text(row->get("id")), value_text(row->get("file"))});
    }
  }
  // Accepts one text or an array of texts; anything else, or no key, leaves the list empty.
  const toml::node* game = table.get("game");
  if (const std::string* build = toml_string(game)) {
    manifest.game.push_back(*build);
  } else if (const toml::array* builds = game ? game->as_array() : nullptr) {
    for (const toml::node& element : *builds) {
      if (const std::string* text = toml_string(&element)) manifest.game.push_back(*text);
    }
  }
  return manifest;
}

}  // namespace kestrava
