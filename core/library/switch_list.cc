#include "core/library/switch_list.h"

#include <vector>

#include "core/base/file_read.h"
#include "core/base/fileops.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/formats/toml_edit.h"
#include "core/formats/toml_read.h"

namespace kestrava {
namespace {

constexpr std::string_view kKey = "mod_off";
constexpr std::string_view kUnsafe = "The game's settings file could not be changed safely, so nothing was changed.";

// The text ids of an array of [[mod_off]] tables, as the list reads them.
std::set<std::string> ids_of(const toml::table& values) {
  std::set<std::string> ids;
  const toml::array* list = values.get_as<toml::array>(kKey);
  if (list == nullptr || !list->is_array_of_tables()) return ids;
  for (const toml::node& element : *list) {
    if (const std::string* id = toml_string(element.as_table()->get("id"))) ids.insert(*id);
  }
  return ids;
}

}  // namespace

std::filesystem::path settings_backup_path(const std::filesystem::path& settings_file) {
  std::filesystem::path backup = settings_file;
  backup.replace_extension("toml.kestrava-backup");
  return backup;
}

std::set<std::string> read_mod_off(const std::filesystem::path& settings_file) {
  auto text = read_file_bytes(settings_file);
  if (!text || !is_valid_utf8(*text)) return {};
  auto values = parse_toml(*text);
  if (!values) return {};
  return ids_of(*values);
}

Result<void> write_mod_off(const std::filesystem::path& settings_file, std::string_view id, bool add) {
  auto text = read_file_bytes(settings_file);
  if (text && !is_valid_utf8(*text)) text = std::unexpected(user_error("stream did not contain valid UTF-8"));
  if (!text)
    return std::unexpected(
        text.error().over("Loam Vale has no settings file yet. Start the game once, then try again."));
  auto document = TomlDocument::parse(*text);
  if (!document)
    return std::unexpected(
        user_error("Loam Vale's settings file can't be read, so nothing was changed.", document.error()));
  const auto shape = document->shape(kKey);
  if (shape && *shape != TomlShape::array_of_tables)
    return fail("The game's mod switch has changed shape, so nothing was changed. Use the MODS page in the game.");

  std::set<std::string> expected = ids_of(document->values());
  // All entries of the id go in one edit: each edit reads the whole file
  // again, and a list may name one id thousands of times.
  std::vector<size_t> entries;
  for (size_t i = 0; i < document->table_count(kKey); ++i) {
    const std::string* entry_id = toml_string(document->table_at(kKey, i)->get("id"));
    if (entry_id != nullptr && *entry_id == id) entries.push_back(i);
  }
  if (auto removed = document->remove_tables_at(kKey, entries); !removed)
    return std::unexpected(removed.error().over(std::string(kUnsafe)));
  expected.erase(std::string(id));
  if (add) {
    if (auto appended = document->append_table(kKey, {{"id", std::string(id)}}); !appended)
      return std::unexpected(appended.error().over(std::string(kUnsafe)));
    expected.insert(std::string(id));
  }
  const std::string& rendered = document->render();
  if (rendered == *text) return {};

  // Re-read what is about to be written: it must parse and hold exactly the
  // list that was asked for, or the game's file is left alone.
  auto reread = parse_toml(rendered);
  if (!reread || ids_of(*reread) != expected)
    return fail(std::string(kUnsafe));

  const std::filesystem::path backup = settings_backup_path(settings_file);
  if (!platform::file_status(backup, platform::Links::keep)) {
    // The copy holds the bytes just read, written atomically: a crash while
    // it is made must not leave a cut-off copy that is then kept for good.
    if (auto copied = write_atomic(backup, *text); !copied) return std::unexpected(copied.error());
  }
  return write_atomic(settings_file, rendered);
}

}  // namespace kestrava
