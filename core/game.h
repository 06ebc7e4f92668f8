// The game record: where the game, its profiles and its Workshop folder live,
// and whether the game runs. Records are immutable once built.
#pragma once

#include <filesystem>
#include <vector>

#include "core/user_error.h"

namespace kestrava {

namespace fs = std::filesystem;

// The game's Steam app id, a build-time setting.
#ifndef KESTRAVA_STEAM_APP_ID
#define KESTRAVA_STEAM_APP_ID 3712480
#endif
inline constexpr unsigned long long kSteamAppId = KESTRAVA_STEAM_APP_ID;

struct Game {
  fs::path dir;                  // holds loamvale.exe
  fs::path profile;              // empty when there is none
  fs::path workshop;             // Workshop content folder; may not exist; empty when unknown
  std::vector<fs::path> profiles;  // newest first
};

// KESTRAVA_APPDATA, else APPDATA, else HOME/.config, else ".config".
fs::path app_data_base();
Result<Game> check_game_folder(const fs::path& folder);
Game make_game(const fs::path& game_dir, const fs::path& workshop);
inline Game clone_game(const Game& game) { return game; }
bool contains_path(const fs::path& path, const std::vector<fs::path>& list);
// Tests the process list for loamvale.exe; false when it cannot be read.
bool is_game_running();

}  // namespace kestrava
