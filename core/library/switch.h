// Switching, finding and removing one listed mod.
//
// set_mod_enabled switches a mod the way its source demands: a Workshop mod
// through the game's switch list, a loader mod by a leading "_" on its name
// (and, when switched on, its mod.toml "enabled" = false turned true), a
// mod of the profile by moving it between "mods" and "kestrava-off".
// uninstall_mod moves a mod into the data folder's "removed" folder; a move
// that has to copy (another file system) is journalled, so a kill leaves
// the mod whole in one place after the next start.
// Errors of the file operations and the switch list pass through unchanged;
// nothing is rolled back. No state; callers hold the shared state's lock and
// have refused while the game runs.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/user_error.h"
#include "core/library/game.h"
#include "core/library/store.h"

namespace kestrava {

// The listed mod with exactly this key, or "That mod is no longer there.
// Refresh the list.".
Result<ListedMod> find_mod(const Game& game, std::string_view key);
Result<void> set_mod_enabled(const Game& game, const ListedMod& mod, bool on);
// Moves the mod to {data folder}/removed/{stamp}-{name} and answers that
// path; Workshop mods are refused (Steam owns their folders).
Result<std::filesystem::path> uninstall_mod(const std::filesystem::path& data_folder, const ListedMod& mod);

}  // namespace kestrava
