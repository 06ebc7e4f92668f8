/*
 * Its single command reads no state and returns a fixed failure.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_status(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
