// "toggle", "uninstall", "open_folder" and "go": actions on single mods and
// on the folders and pages around them. "toggle" and "uninstall" refuse
// while the game runs, before they lock; the first three hold App's lock for
// their whole work; "go" takes no lock and needs no game.
#include <mutex>

#include "app/commands/commands.h"
#include "core/base/build_config.h"
#include "core/base/platform.h"
#include "core/library/switch.h"
#include "core/services/endpoints.h"
#include "core/services/workshop_link.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// A null name asks for the profile folder itself, any other name for that entry inside it.
Result<fs::path> profile_folder(const Game& game, const char* name) {
  // Without a profile the folder would resolve against the working folder.
  if (game.profile.empty()) return fail("Loam Vale has no profile yet. Start the game once, then try again.");
  return name ? game.profile / name : game.profile;
}

// The fixed words are compared before mod keys, so a mod whose key equals one of them, "game" for
// instance, cannot be reached here. "mods" and "loader" are different places: the first is "mods"
// in the profile, the second "mods" in the game's own folder.
Result<fs::path> folder_for(const Game& game, const std::string& what) {
  if (what == "game") return game.dir;
  if (what == "mods") return profile_folder(game, "mods");
  if (what == "loader") return game.dir / "mods";
  if (what == "profile") return profile_folder(game, nullptr);
  if (what == "backups" || what == "removed" || what == "replaced") return app_dir() / what;
  auto mod = find_mod(game, what);
  if (!mod) return std::unexpected(mod.error());
  std::error_code ec;
  // A mod that is a single file, or whose path cannot be examined, is answered with the folder
  // around it. A bare file name has no parent, and "." stands in for the empty path.
  if (fs::is_directory(mod->path, ec)) return mod->path;
  return mod->path.has_parent_path() ? mod->path.parent_path() : fs::path(".");
}

// What is not one of the four words must parse as a workshop id. The link is then built from the
// parsed number, so the caller's text itself never becomes part of it.
Result<std::string> link_for(const std::string& what) {
  const std::string app_id = std::to_string(kSteamAppId);
  if (what == "play") return "steam://rungameid/" + app_id;
  if (what == "workshop") return "steam://url/SteamWorkshopPage/" + app_id;
  if (what == "loader") return std::string(loader_repo_page());
  if (what == "nexus") return std::string(kModSite);
  const auto id = parse_workshop_id(what);
  if (!id) return std::unexpected(id.error());
  return "steam://url/CommunityFilePage/" + std::to_string(*id);
}

}  // namespace

Result<nlohmann::json> cmd_toggle(CommandContext& context) {
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  std::lock_guard lock(context.app().mutex);
  // On success this points into the App's game slot, which another command may replace, so it may
  // be used only while the lock is held.
  const auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  const auto mod = find_mod(**game, context.text("key"));
  if (!mod) return std::unexpected(mod.error());
  // The mod is looked up by key under this same lock, so the record passed on is not one kept from
  // an earlier call.
  if (auto done = set_mod_enabled(**game, *mod, context.flag("on")); !done) return std::unexpected(done.error());
  return nullptr;
}

// Takes the same steps as cmd_toggle up to finding the mod, but replies with the path that
// uninstall_mod answers instead of null.
Result<nlohmann::json> cmd_uninstall(CommandContext& context) {
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  std::lock_guard lock(context.app().mutex);
  const auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  const auto mod = find_mod(**game, context.text("key"));
  if (!mod) return std::unexpected(mod.error());
  const auto moved = uninstall_mod(app_dir(), *mod);
  if (!moved) return std::unexpected(moved.error());
  return path_json(*moved);
}

Result<nlohmann::json> cmd_open_folder(CommandContext& context) {
  std::lock_guard lock(context.app().mutex);
  const auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  const auto folder = folder_for(**game, context.text("what"));
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  // app_dir() does not create the data folder, so "backups" or "removed" may not exist yet; the
  // handler would then be given a missing path. For a folder that is already there this reports no
  // error.
  fs::create_directories(*folder, ec);
  if (ec) return fail(system_error(ec));
  if (auto opened = platform::open_with_default_handler(folder->string()); !opened) {
    return std::unexpected(opened.error());
  }
  return nullptr;
}

Result<nlohmann::json> cmd_go(CommandContext& context) {
  // An unknown word fails here, before the system's handler is asked to open anything.
  const auto link = link_for(context.text("what"));
  if (!link) return std::unexpected(link.error());
  if (auto opened = platform::open_with_default_handler(*link); !opened) return std::unexpected(opened.error());
  return nullptr;
}

}  // namespace kestrava
