// The staged install of one mod found in a download: the mod is copied into
// a staging folder beside its destination, what it replaces is moved into
// the data folder's "replaced", then the staging folder is moved into place;
// any failure puts back what this mod moved aside.
//
// Callers serialise installs into one game (the commands hold App's lock).
#pragma once

#include <filesystem>

#include "core/base/user_error.h"
#include "core/library/game.h"
#include "core/library/inspect.h"

namespace kestrava {

// Installs item into game; data is the program's data folder.
Result<void> install_mod(const Game& game, const FoundMod& item, const std::filesystem::path& data);

}  // namespace kestrava
