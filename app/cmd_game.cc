/*
 * Answers each of its three commands with a fixed failure; no dialog opens and no setting is
 * written.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_pick(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_set_game_folder(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_set_profile(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
