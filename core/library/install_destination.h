// Where an item found in a download is installed, which existing paths count
// as copies of it (moved aside by an install), and the short text that tells
// the user what an install would replace.
//
// Read-only: nothing here changes the disk. With no base folder known (no
// profile for a machine mod or a map), nothing is looked up on disk.
// Free functions, no state; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/game.h"
#include "core/library/inspect.h"

namespace kestrava {

// An id an item can be installed under: one plain path component, so the
// destination is never its parent folder itself nor anywhere outside it.
bool is_usable_id(std::string_view id);

// profile/"mods"/id, game/"mods"/id or profile/"sites"/id. Never fails.
std::filesystem::path install_destination(const Game& game, ModPart part, std::string_view id);
// The candidate copies that exist (following links), in candidate order.
std::vector<std::filesystem::path> existing_copies(const Game& game, ModPart part, std::string_view id);
// The first copy's manifest version, "an older copy" when it has none, or
// nothing when no copy exists.
std::optional<std::string> replaces_text(const Game& game, ModPart part, std::string_view id);

}  // namespace kestrava
