/*
 * Each command here returns the same fixed failure without using its context, so no request goes
 * out and no subscription changes.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_browse(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_lookup(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_subscribe(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_unsubscribe(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
