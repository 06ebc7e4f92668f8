// "pick", "set_game_folder" and "set_profile": the native dialogs and the two
// settings of game discovery. No lock is held while a dialog is open or
// discovery runs; the settings commands take it only to store the new record.
#include "app/commands/commands.h"
#include "app/discovery.h"

namespace kestrava {
namespace {

void store_game(App& app, std::optional<Game> game) {
  std::lock_guard lock(app.mutex);
  app.game = std::move(game);
}

}  // namespace

Result<nlohmann::json> cmd_pick(CommandContext& context) {
  const auto chosen = context.flag("folder")
                          ? context.dialogs().pick_folder("Pick a mod's folder")
                          : context.dialogs().pick_file("Pick a mod download", {{"Mod downloads", {"zip", "7z"}}});
  if (!chosen) return nullptr;
  return path_json(*chosen);
}

Result<nlohmann::json> cmd_set_game_folder(CommandContext& context) {
  const auto chosen = context.dialogs().pick_folder("Pick the folder with loamvale.exe in it");
  if (!chosen) return false;
  if (auto checked = check_game_folder(*chosen); !checked) return std::unexpected(checked.error());
  auto saved = update_config([&](Config& config) { config.game_dir = *chosen; });
  if (!saved) return std::unexpected(saved.error());
  store_game(context.app(), locate_game());
  return true;
}

Result<nlohmann::json> cmd_set_profile(CommandContext& context) {
  const auto path = context.path("path");
  auto saved = update_config([&](Config& config) { config.profile_dir = path; });
  if (!saved) return std::unexpected(saved.error());
  store_game(context.app(), locate_game());
  return nullptr;
}

}  // namespace kestrava
