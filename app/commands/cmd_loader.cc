/*
 * Reports, installs and removes the mod loader in the game's folder. The install command looks up
 * the release before it takes App's lock, so other commands need not wait for that lookup, and
 * then holds the lock for its file work. Installing and removing both refuse while the game runs
 * and find the game under the lock.
 */
#include "app/commands/commands.h"
#include "core/base/fileops.h"
#include "core/library/journal.h"
#include "core/services/loader.h"

namespace kestrava {

Result<nlohmann::json> cmd_loader_latest(CommandContext&) {
  auto release = latest_loader();
  if (!release) return std::unexpected(release.error());
  return release_json(*release);
}

Result<nlohmann::json> cmd_loader_install(CommandContext& context) {
  // Asked before the lookup too, so that a running game is reported without waiting for it.
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  auto release = latest_loader();
  if (!release) return std::unexpected(release.error());
  // The lookup takes a while; the game may have been started meanwhile.
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  std::lock_guard lock(context.app().mutex);
  auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  // Held while the old loader is copied into "replaced": recovery in
  // another process leaves the partial copy alone meanwhile.
  auto activity = hold_activity(app_dir());
  // The hold lives in a local declared after the lock guard, so it lasts through install_loader
  // and is let go before App's lock.
  if (!activity) return std::unexpected(activity.error());
  if (auto installed = install_loader((*game)->dir, *release, app_dir()); !installed) {
    return std::unexpected(installed.error());
  }
  return nlohmann::json(release->version);
}

Result<nlohmann::json> cmd_loader_remove(CommandContext& context) {
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  std::lock_guard lock(context.app().mutex);
  auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  // The DLL is moved into the data folder's "removed" rather than deleted, the same folder that
  // "open_folder" opens for that word.
  const auto target = fresh_stamped_path(app_dir() / "removed", "", "-version.dll");
  if (auto moved = move_recorded(app_dir(), "loader_remove", (*game)->dir / "version.dll", target); !moved)
    return std::unexpected(moved.error());
  return nullptr;
}

}  // namespace kestrava
