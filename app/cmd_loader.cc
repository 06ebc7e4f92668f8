/*
 * Returns a fixed failure from each loader command, without a lookup, a lock or a change to the
 * game folder.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_loader_latest(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_loader_install(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_loader_remove(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
