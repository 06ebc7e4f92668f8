/*
 * Swaps the game-running probe for one that looks for the flag file afresh on each call, so
 * creating or deleting it mid-run changes the answer.
 */
#include "tests/support/fake_game.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/library/game_running.h"

namespace kestrava::testing {
namespace {

std::string& flag_file() {
  static std::string path;
  return path;
}

bool flag_file_exists() {
  std::error_code ec;
  return std::filesystem::exists(flag_file(), ec);
}

}  // namespace

void use_fake_game_from_environment() {
  const char* path = std::getenv("KESTRAVA_FAKE_GAME");
  // Unset or empty keeps the real probe.
  if (!path || !*path) return;
  flag_file() = path;
  replace_game_running_probe(flag_file_exists);
}

}  // namespace kestrava::testing
