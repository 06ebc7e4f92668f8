/*
 * Picks the base folder for application data from the environment, builds Game records without
 * profiles, and looks paths up in lists.
 */
#include "core/game.h"

#include <cstdlib>

namespace kestrava {

fs::path app_data_base() {
  for (const char* name : {"KESTRAVA_APPDATA", "APPDATA"}) {
    const char* value = std::getenv(name);
    if (value && *value) return fs::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config";
  return fs::path(".config");
}

Result<Game> check_game_folder(const fs::path&) { return fail("TODO(foundation)"); }

Game make_game(const fs::path& game_dir, const fs::path& workshop) {
  return Game{game_dir, {}, workshop, {}};
}

// Compares path text component by component without consulting the disk, so a/./b does not match
// a/b.
bool contains_path(const fs::path& path, const std::vector<fs::path>& list) {
  for (const auto& item : list) {
    if (item == path) return true;
  }
  return false;
}

}  // namespace kestrava
