// The bodies of the page's commands, one group of related commands per file.
// Each runs on a worker thread, takes App's lock only as its row of the
// command table allows and answers a JSON value or a UserError.
#pragma once

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.h"

namespace kestrava {

// cmd_status.cc
Result<nlohmann::json> cmd_status(CommandContext& context);

// cmd_game.cc
Result<nlohmann::json> cmd_pick(CommandContext& context);
Result<nlohmann::json> cmd_set_game_folder(CommandContext& context);
Result<nlohmann::json> cmd_set_profile(CommandContext& context);

// cmd_mods.cc
Result<nlohmann::json> cmd_picture(CommandContext& context);
Result<nlohmann::json> cmd_shelf(CommandContext& context);

// cmd_actions.cc
Result<nlohmann::json> cmd_toggle(CommandContext& context);
Result<nlohmann::json> cmd_uninstall(CommandContext& context);
Result<nlohmann::json> cmd_open_folder(CommandContext& context);
Result<nlohmann::json> cmd_go(CommandContext& context);

// cmd_inspect.cc
Result<nlohmann::json> cmd_inspect(CommandContext& context);
Result<nlohmann::json> cmd_check_mod(CommandContext& context);
Result<nlohmann::json> cmd_install_opened(CommandContext& context);

// cmd_pack.cc
Result<nlohmann::json> cmd_pack_mod(CommandContext& context);

// cmd_sets.cc
Result<nlohmann::json> cmd_sets_list(CommandContext& context);
Result<nlohmann::json> cmd_sets_save(CommandContext& context);
Result<nlohmann::json> cmd_sets_apply(CommandContext& context);
Result<nlohmann::json> cmd_sets_delete(CommandContext& context);
Result<nlohmann::json> cmd_sets_code(CommandContext& context);
Result<nlohmann::json> cmd_sets_import(CommandContext& context);

// cmd_backups.cc
Result<nlohmann::json> cmd_backups(CommandContext& context);
Result<nlohmann::json> cmd_backup_make(CommandContext& context);
Result<nlohmann::json> cmd_backup_restore(CommandContext& context);

// cmd_loader.cc
Result<nlohmann::json> cmd_loader_latest(CommandContext& context);
Result<nlohmann::json> cmd_loader_install(CommandContext& context);
Result<nlohmann::json> cmd_loader_remove(CommandContext& context);

// cmd_workshop.cc
Result<nlohmann::json> cmd_browse(CommandContext& context);
Result<nlohmann::json> cmd_lookup(CommandContext& context);
Result<nlohmann::json> cmd_subscribe(CommandContext& context);
Result<nlohmann::json> cmd_unsubscribe(CommandContext& context);

}  // namespace kestrava
