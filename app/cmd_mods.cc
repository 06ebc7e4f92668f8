/*
 * Both commands answer a fixed failure and read neither context nor disk.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_picture(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_shelf(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
