/*
 * Describes an installed game: its folder, its workshop folder and its profiles, most recently
 * used first. check_game_folder accepts a folder that holds the program and passes it to
 * make_game, which lists the profile folders under app_data_base and picks the first as the
 * current one. contains_path stands apart and compares paths purely as text. Nothing is kept
 * between calls.
 */
#include "core/library/game.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/base/fileops.h"
#include "core/base/platform.h"
#include "core/base/text.h"

namespace kestrava {
namespace {

// The parent as a component list sees it: none for a root or an empty path,
// and none where only an empty (working-folder) path would be left.
std::optional<fs::path> parent_of(const fs::path& path) {
  // Trailing separators go first, or the parent of "/a/b/" would be "/a/b" and not "/a".
  fs::path trimmed = path;
  while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  if (!trimmed.has_relative_path()) return std::nullopt;
  fs::path parent = trimmed.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// The empty check is needed because all_of is true for an empty range.
bool is_profile_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using LastUse = std::optional<struct timespec>;

// The newest modification time among the three; missing ones are skipped, and with none present
// there is no last use.
LastUse last_use(const fs::path& profile) {
  LastUse newest;
  for (const char* entry : {"settings.machine.toml", "log", "player"}) {
    const auto status = platform::file_status(profile / entry, platform::Links::follow);
    if (!status) continue;
    const auto& t = status->modified;
    if (!newest || t.tv_sec > newest->tv_sec || (t.tv_sec == newest->tv_sec && t.tv_nsec > newest->tv_nsec))
      newest = t;
  }
  return newest;
}

// Ascending: no last use first, older before newer, then path order.
bool older_first(const std::pair<LastUse, fs::path>& a, const std::pair<LastUse, fs::path>& b) {
  if (a.first.has_value() != b.first.has_value()) return !a.first.has_value();
  if (a.first) {
    if (a.first->tv_sec != b.first->tv_sec) return a.first->tv_sec < b.first->tv_sec;
    if (a.first->tv_nsec != b.first->tv_nsec) return a.first->tv_nsec < b.first->tv_nsec;
  }
  // Equal times fall back to the path, so the result doesn't depend on the order the folder is
  // listed in.
  return path_order_less(a.second.native(), b.second.native());
}

// Components as compared by contains_path: both separators split, empty and
// "." components (after the first) dropped; a leading separator is a root.
std::vector<std::string_view> compared_components(std::string_view path) {
  // The parts are views into the caller's text, which must outlive them. "C:\Games//Loam/." gives
  // "C:", "Games", "Loam"; ".." is kept as it stands.
  std::vector<std::string_view> parts;
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) parts.push_back("/");
  size_t start = 0;
  // Runs one past the end so that the last part is closed too.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      const std::string_view part = path.substr(start, i - start);
      if (!part.empty() && (part != "." || (parts.empty() && start == 0))) parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

fs::path app_data_base() {
  // A variable that is set counts even when it is empty.
  for (const char* name : {"KESTRAVA_APPDATA", "APPDATA"}) {
    if (const char* value = std::getenv(name)) return fs::path(value);
  }
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".config";
  return fs::path(".config");
}

Result<Game> check_game_folder(const fs::path& folder) {
  // An empty folder would look for the program in the working folder, hence the separate test for
  // it below.
  const auto program = platform::file_status(folder / "loamvale.exe", platform::Links::follow);
  if (folder.empty() || !program || program->kind != platform::FileKind::regular) {
    return fail(
        "That folder has no loamvale.exe in it. In Steam, right-click Loam Vale, then Manage > Browse "
        "local files to see the right one.");
  }
  return make_game(folder, workshop_folder_of(folder));
}

// Goes up two levels: "/x/common/Loam Vale" gives "/x/workshop/content/" plus the app id. Empty
// when there aren't two parents.
fs::path workshop_folder_of(const fs::path& game_dir) {
  const auto parent = parent_of(game_dir);
  const auto library = parent ? parent_of(*parent) : std::nullopt;
  if (!library) return {};
  return *library / "workshop" / "content" / std::to_string(kSteamAppId);
}

Game make_game(const fs::path& game_dir, const fs::path& workshop) {
  const fs::path root = app_data_base() / "Loam Vale";
  std::vector<std::pair<LastUse, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A read error ends the listing but keeps the profiles found so far.
      if (ec) break;
      const fs::path path = it->path();
      if (!is_profile_name(lossy_utf8(path.filename().native()))) continue;
      std::error_code sec;
      if (!fs::is_directory(path, sec)) continue;  // follows links
      found.emplace_back(last_use(path), path);
    }
  }
  std::sort(found.begin(), found.end(), older_first);
  // Puts the newest first and profiles without a last use at the end.
  std::reverse(found.begin(), found.end());
  Game game{game_dir, {}, workshop, {}};
  for (auto& [use, path] : found) game.profiles.push_back(std::move(path));
  if (!game.profiles.empty()) game.profile = game.profiles.front();
  return game;
}

bool contains_path(const fs::path& path, const std::vector<fs::path>& list) {
  const auto wanted = compared_components(path.native());
  for (const auto& item : list) {
    if (compared_components(item.native()) == wanted) return true;
  }
  return false;
}

}  // namespace kestrava
