/*
 * The backup commands here do no file work: each ignores its context and returns one fixed failure
 * text.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_backups(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_backup_make(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_backup_restore(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
