#include "app/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/base/file_read.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/formats/keyvalues.h"
#include "core/library/journal.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// A Steam file's keys and values; nullopt when missing, unreadable, not
// UTF-8 or past the reader's bounds.
std::optional<KeyValues> read_steam_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_key_values(*bytes);
}

std::vector<fs::path> steam_roots() {
  if (const char* chosen = std::getenv("KESTRAVA_STEAM"); chosen && is_valid_utf8(chosen)) {
    return {fs::path(chosen)};  // the one root, also when empty
  }
  using platform::RegistryRoot;
  std::vector<fs::path> roots;
  if (auto path = platform::registry_string(RegistryRoot::current_user, "Software\\Valve\\Steam", "SteamPath")) {
    std::replace(path->begin(), path->end(), '/', '\\');
    roots.emplace_back(*path);
  }
  for (const char* key : {"SOFTWARE\\WOW6432Node\\Valve\\Steam", "SOFTWARE\\Valve\\Steam"}) {
    if (auto path = platform::registry_string(RegistryRoot::local_machine, key, "InstallPath")) roots.emplace_back(*path);
  }
  roots.emplace_back("C:\\Program Files (x86)\\Steam");
  if (const char* home = std::getenv("HOME")) roots.push_back(fs::path(home) / ".steam/steam");
  return roots;
}

// The root, then every library its libraryfolders.vdf names.
std::vector<fs::path> libraries_of(const fs::path& root) {
  std::vector<fs::path> libraries{root};
  const auto folders = read_steam_file(root / "steamapps" / "libraryfolders.vdf");
  if (!folders) return libraries;
  for (const auto& [key, value] : *folders) {
    // An empty path would make the library the working folder.
    if (key.ends_with("/path") && !value.empty()) libraries.emplace_back(value);
  }
  return libraries;
}

// Steam's install folder is one plain folder name below steamapps/common; a
// value that would lead elsewhere (empty, ".", "..", separators) is skipped.
bool is_plain_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

std::optional<Game> game_in_library(const fs::path& library) {
  const fs::path steamapps = library / "steamapps";
  const std::string app_id = std::to_string(kSteamAppId);
  const auto manifest = read_steam_file(steamapps / ("appmanifest_" + app_id + ".acf"));
  if (!manifest) return std::nullopt;
  const auto installdir = manifest->find("appstate/installdir");
  if (installdir == manifest->end() || !is_plain_folder_name(installdir->second)) return std::nullopt;
  const fs::path candidate = steamapps / "common" / installdir->second;
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return std::nullopt;
  return make_game(candidate, steamapps / "workshop" / "content" / app_id);
}

std::optional<Game> search_steam() {
  for (const auto& root : steam_roots()) {
    for (const auto& library : libraries_of(root)) {
      if (auto game = game_in_library(library)) return game;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Game> locate_game() {
  const Config config = load_config();
  std::optional<Game> game;
  if (config.game_dir) {
    if (auto checked = check_game_folder(*config.game_dir)) game = std::move(*checked);
  }
  if (!game) game = search_steam();
  if (!game) return std::nullopt;
  // The configured profile, in its stored form, when it is one of the game's.
  if (config.profile_dir && contains_path(*config.profile_dir, game->profiles)) game->profile = *config.profile_dir;
  // Before anything lists, checks or packs the game's folders.
  remove_abandoned_game_writes(*game);
  return game;
}

}  // namespace kestrava
