// Game discovery: the chosen folder from config.json, else the first Steam
// library whose app manifest names an existing install folder. Reads the
// settings, the environment, the registry and Steam's files anew on every
// call and keeps nothing; never fails and reports nothing.
// Thread safety: no state of its own; callers may run it at the same time.
#pragma once

#include <optional>

#include "core/library/game.h"

namespace kestrava {

// Finds the game from the settings and Steam's libraries; nullopt when none.
std::optional<Game> locate_game();

}  // namespace kestrava
