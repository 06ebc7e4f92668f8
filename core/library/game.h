// The game record: where the game, its profiles and its Workshop folder live.
// Records are immutable once built.
// Thread safety: free functions without state; they read the environment and
// the disk only.
#pragma once

#include <filesystem>
#include <vector>

#include "core/base/build_config.h"
#include "core/base/user_error.h"

namespace kestrava {

namespace fs = std::filesystem;

struct Game {
  fs::path dir;                  // holds loamvale.exe
  fs::path profile;              // empty when there is none
  fs::path workshop;             // Workshop content folder; may not exist; empty when unknown
  std::vector<fs::path> profiles;  // newest first
};

// KESTRAVA_APPDATA, else APPDATA (either counts when set, even empty), else
// HOME/.config, else ".config". The profiles lie in its "Loam Vale" folder.
fs::path app_data_base();
// The game record of a folder holding loamvale.exe (a regular file), or the
// user's message that it is not the game's folder.
Result<Game> check_game_folder(const fs::path& folder);
// From the path alone: the game folder's grandparent (a Steam library's
// steamapps) joined with workshop/content/APPID; empty when there is no such
// grandparent (never a path relative to the working folder).
fs::path workshop_folder_of(const fs::path& game_dir);
// The record with every profile folder (digit names under the profiles'
// root), newest last use first; profile is the first of them or empty.
Game make_game(const fs::path& game_dir, const fs::path& workshop);
inline Game clone_game(const Game& game) { return game; }
// Whether the list holds the path, compared component by component ("/" and
// "\" both separate; repeated separators, "." and a trailing separator do
// not matter; letter case does).
bool contains_path(const fs::path& path, const std::vector<fs::path>& list);

}  // namespace kestrava
