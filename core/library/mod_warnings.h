// The listing warnings of the mod list: what will fail in the game among the
// mods that are on together. Pure over its arguments; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/library/store.h"

namespace kestrava {

// The listing warnings: needed mods, the loader and its build, game files two
// loader mods replace, second copies and shared item ids. mods is in listing
// order (before sorting); each on-mod's issues gain its warnings and are then
// sorted by level.
void add_listing_warnings(std::vector<ListedMod>& mods, const std::optional<std::string>& build, bool loader_installed);

}  // namespace kestrava
