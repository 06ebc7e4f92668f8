/*
 * Answers its one command with a fixed failure, ignoring the context.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_pack_mod(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
