/*
 * Answers through one atomic function pointer, so the probe can be swapped while other threads are
 * asking.
 */
#include "core/library/game_running.h"

#include <atomic>

#include "core/base/platform.h"

namespace kestrava {
namespace {

bool process_list_shows_game() { return platform::game_process_running("loamvale.exe").value_or(false); }

std::atomic<GameRunningProbe> probe{process_list_shows_game};

}  // namespace

bool is_game_running() { return probe.load()(); }

void replace_game_running_probe(GameRunningProbe replacement) {
  // Null is never stored, so is_game_running can call without a check.
  probe.store(replacement ? replacement : process_list_shows_game);
}

}  // namespace kestrava
