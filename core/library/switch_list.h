// The game's mod switch list: the [[mod_off]] tables of a profile's
// settings.machine.toml, each naming by its text "id" a mod the game must
// not load.
//
// Reading never fails. Writing edits the file with the format-preserving TOML
// editor, so every other byte stays as it was; it writes only when the text
// really changes, makes a one-time copy ".kestrava-backup" before the first
// change, and replaces the file atomically. In every failing case the file
// keeps its old content. No state; callers serialise writers (the shared
// state's lock) and the game must not be running.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/base/user_error.h"

namespace kestrava {

// The ids of the list, ascending by bytes, each once; empty when the file
// cannot be read or parsed.
std::set<std::string> read_mod_off(const std::filesystem::path& settings_file);
// add true puts the id into the list (the mod stays off), add false takes
// every entry with that id out.
Result<void> write_mod_off(const std::filesystem::path& settings_file, std::string_view id, bool add);
// settings.machine.toml -> settings.machine.toml.kestrava-backup
std::filesystem::path settings_backup_path(const std::filesystem::path& settings_file);

}  // namespace kestrava
