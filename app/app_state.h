// The window application's one shared state and its settings file.
//
// App holds one mutex over three slots; commands take it only for the
// stretches their table row allows, never while a dialog or the Steam child
// process runs. The settings file is read and written without the lock.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/user_error.h"
#include "core/library/game.h"
#include "core/library/inspect.h"
#include "core/library/journal.h"

namespace kestrava {

struct CheckResult {
  std::string path;  // the checked path as text
  Inspection inspection;
};

struct App {
  std::mutex mutex;
  std::optional<Game> game;
  std::optional<Inspection> opened;
  std::optional<CheckResult> check_result;
};

struct Config {
  std::optional<std::filesystem::path> game_dir;
  std::optional<std::filesystem::path> profile_dir;
};

// The data folder: app_data_base() / "Kestrava Companion". Not created here.
std::filesystem::path app_dir();
// The located game's folder and profiles: what start-up recovery may change
// besides the data folder. Empty without a game.
ManagedFolders located_game_folders();
// Never fails: a missing, unreadable or invalid file reads as empty.
Config load_config();
// The text of config.json: an object with the keys "game_dir" and
// "profile_dir" (each absent, null or a string; other keys ignored), or an
// array of exactly those two values. A known key given twice, a value of
// another kind or anything after the value reads as empty.
Config parse_config(std::string_view text);
// The file's two keys in order, null for absent, two-space indented; fails
// for a path that is not valid UTF-8. Written with write_atomic.
Result<std::string> config_text(const Config& config);
Result<void> save_config(const Config& config);
// load_config, change, save_config as one step under "config.json.lock"
// (and a lock within the process): settings changes made at the same time,
// by this or another process on the data folder, each keep the other's.
Result<void> update_config(const std::function<void(Config&)>& change);

// Call with app.mutex held: fills an empty game slot by discovery, then
// answers the cached game or "Loam Vale was not found. ...".
Result<Game*> game_on_first_need(App& app);
Result<Game*> require_game(std::optional<Game>& slot);

}  // namespace kestrava
