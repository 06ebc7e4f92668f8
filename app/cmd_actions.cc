/*
 * Each command here leaves its context unnamed, reads nothing from it and answers the same fixed
 * failure, so a call changes no state.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_toggle(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_uninstall(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_open_folder(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_go(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
