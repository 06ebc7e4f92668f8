// The Game page's backups: list them, make one by hand, restore one.
// "backups" takes no lock (a backup being written is still a ".part" file and
// not listed); the other two refuse while the game runs and then hold App's
// lock for all their file work.
#include "app/commands/commands.h"
#include "core/library/backup.h"

namespace kestrava {

Result<nlohmann::json> cmd_backups(CommandContext&) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& file : list_backups(app_dir()))
    out.push_back({{"file", file.file}, {"name", file.name}, {"bytes", file.bytes}});
  return out;
}

Result<nlohmann::json> cmd_backup_make(CommandContext& context) {
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  std::lock_guard lock(context.app().mutex);
  auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  auto made = make_backup((*game)->profile, app_dir(), "manual");
  if (!made) return std::unexpected(made.error());
  return path_json(*made);
}

Result<nlohmann::json> cmd_backup_restore(CommandContext& context) {
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  const std::string name = context.text("name");
  std::lock_guard lock(context.app().mutex);
  auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  auto before = restore_backup((*game)->profile, app_dir(), name);
  if (!before) return std::unexpected(before.error());
  return path_json(*before);
}

}  // namespace kestrava
