/*
 * Answers all six set commands with one fixed failure text. None of them reads its context, so
 * arguments are not checked and nothing is listed, saved or applied; a caller sees only the error
 * Result.
 */
#include "app/commands.h"

namespace kestrava {

Result<nlohmann::json> cmd_sets_list(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_sets_save(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_sets_apply(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_sets_delete(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_sets_code(CommandContext&) {
  return fail("This feature is not built yet.");
}

Result<nlohmann::json> cmd_sets_import(CommandContext&) {
  return fail("This feature is not built yet.");
}

}  // namespace kestrava
