#include "app/app_state.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/fileops.h"
#include "core/text.h"

namespace kestrava {

std::filesystem::path app_dir() { return app_data_base() / "Kestrava Companion"; }

Config parse_config(std::string_view text) {
  // TODO(foundation): duplicate keys and the two-element array form.
  Config config;
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {};
  for (const char* key : {"game_dir", "profile_dir"}) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) return {};
    auto& slot = std::string_view(key) == "game_dir" ? config.game_dir : config.profile_dir;
    slot = std::filesystem::path(it->get<std::string>());
  }
  return config;
}

Config load_config() {
  std::ifstream in(app_dir() / "config.json", std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  return parse_config(buffer.str());
}

Result<void> save_config(const Config& config) {
  nlohmann::ordered_json out;
  for (const auto& [key, value] : {std::pair{"game_dir", &config.game_dir}, std::pair{"profile_dir", &config.profile_dir}}) {
    if (!*value) {
      out[key] = nullptr;
    } else {
      if (!is_valid_utf8((*value)->native())) return fail("path contains invalid UTF-8 characters");
      out[key] = (*value)->native();
    }
  }
  return write_atomic(app_dir() / "config.json", out.dump(2));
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
