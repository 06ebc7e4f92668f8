// "status": rebuilds the cached game record by discovery on every call, then
// answers the version, the data folder, the game, whether it runs, and the
// mod loader's state and problem lines. The lock is held only while the
// record is rebuilt; the process list and the log are read after.
#include "app/commands/commands.h"
#include "app/discovery.h"
#include "core/base/build_config.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/library/game.h"
#include "core/library/game_running.h"
#include "core/library/loader_log.h"

namespace kestrava {
namespace {

using nlohmann::json;

Result<json> status_game(const Game& game) {
  json out = json::object();
  for (const auto& [key, path] : {std::pair{"dir", game.dir}, std::pair{"loaderMods", game.dir / "mods"},
                                  std::pair{"mods", game.profile / "mods"}, std::pair{"profile", game.profile}}) {
    auto text = path_json(path);
    if (!text) return std::unexpected(text.error());
    out[key] = std::move(*text);
  }
  json profiles = json::array();
  for (const auto& profile : game.profiles) {
    auto text = path_json(profile);
    if (!text) return std::unexpected(text.error());
    profiles.push_back(std::move(*text));
  }
  out["profiles"] = std::move(profiles);
  return out;
}

}  // namespace

Result<json> cmd_status(CommandContext& context) {
  std::optional<Game> game;
  {
    App& app = context.app();
    std::lock_guard lock(app.mutex);
    app.game = locate_game();
    if (app.game) game = clone_game(*app.game);
  }
  json out = json::object();
  out["version"] = std::string(kVersion);
  out["running"] = is_game_running();
  auto data = path_json(app_dir());
  if (!data) return std::unexpected(data.error());
  out["data"] = std::move(*data);
  out["game"] = nullptr;
  out["loader"] = nullptr;
  out["loaderLog"] = json::array();
  if (game) {
    auto game_json = status_game(*game);
    if (!game_json) return std::unexpected(game_json.error());
    out["game"] = std::move(*game_json);
    if (auto version = loader_version(*game)) out["loader"] = *version;
    out["loaderLog"] = loader_problem_lines(*game);
  }
  return out;
}

}  // namespace kestrava
