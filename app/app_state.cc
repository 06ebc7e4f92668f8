#include "app/app_state.h"

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/discovery.h"
#include "core/base/file_read.h"
#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/formats/json_read.h"

namespace kestrava {
namespace {

using nlohmann::json;

// Settings commands run load, change, save as one step, so two of them at
// the same time never lose each other's change.
std::mutex config_update_mutex;

std::optional<std::optional<std::filesystem::path>> path_or_null(const json& value) {
  if (value.is_null()) return std::optional<std::filesystem::path>();
  if (value.is_string()) return std::optional<std::filesystem::path>(value.get<std::string>());
  return std::nullopt;  // another kind: the whole file is invalid
}

}  // namespace

std::filesystem::path app_dir() { return app_data_base() / "Kestrava Companion"; }

Config parse_config(std::string_view text) {
  // The reader accepts a byte order mark; the settings format does not.
  if (text.starts_with("\xEF\xBB\xBF")) return {};
  // A known key given twice at the top level makes the file invalid.
  bool duplicate = false;
  std::set<std::string> seen;
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if ((key == "game_dir" || key == "profile_dir") && !seen.insert(key).second) duplicate = true;
    }
    return true;
  };
  if (json_too_deep(text)) return {};
  // Strict parsing: anything but white space after the value is an error.
  const json value = json::parse(text, watch_keys, false);
  if (value.is_discarded() || duplicate) return {};
  Config config;
  if (value.is_array()) {
    if (value.size() != 2) return {};
    const auto game = path_or_null(value[0]);
    const auto profile = path_or_null(value[1]);
    if (!game || !profile) return {};
    return Config{*game, *profile};
  }
  if (!value.is_object()) return {};
  for (const char* key : {"game_dir", "profile_dir"}) {
    const auto it = value.find(key);
    if (it == value.end()) continue;
    const auto slot_value = path_or_null(*it);
    if (!slot_value) return {};
    (std::string_view(key) == "game_dir" ? config.game_dir : config.profile_dir) = *slot_value;
  }
  return config;
}

Config load_config() {
  const auto bytes = read_file_bytes(app_dir() / "config.json");
  if (!bytes) return {};
  return parse_config(*bytes);
}

Result<std::string> config_text(const Config& config) {
  nlohmann::ordered_json out;
  for (const auto& [key, value] :
       {std::pair{"game_dir", &config.game_dir}, std::pair{"profile_dir", &config.profile_dir}}) {
    if (!*value) {
      out[key] = nullptr;
    } else {
      if (!is_valid_utf8((*value)->native())) return fail("path contains invalid UTF-8 characters");
      out[key] = (*value)->native();
    }
  }
  return out.dump(2);
}

Result<void> save_config(const Config& config) {
  const auto text = config_text(config);
  if (!text) return std::unexpected(text.error());
  return write_atomic(app_dir() / "config.json", *text);
}

Result<void> update_config(const std::function<void(Config&)>& change) {
  std::lock_guard lock(config_update_mutex);
  // Held from the read to the rename by every process on this data folder.
  auto file_lock = lock_for_update(app_dir() / "config.json");
  if (!file_lock) return std::unexpected(file_lock.error());
  Config config = load_config();
  change(config);
  return save_config(config);
}

ManagedFolders located_game_folders() {
  const auto game = locate_game();
  if (!game) return {};
  return ManagedFolders{game->dir, game->profiles};
}

Result<Game*> require_game(std::optional<Game>& slot) {
  if (!slot) return fail("Loam Vale was not found. Set its folder on the Game page.");
  return &*slot;
}

Result<Game*> game_on_first_need(App& app) {
  if (!app.game) app.game = locate_game();
  return require_game(app.game);
}

}  // namespace kestrava
