/*
 * Fails each command with the same text before looking at any path, so no inspection is made or
 * kept.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_inspect(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_check_mod(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_install_opened(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
