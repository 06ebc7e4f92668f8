// Whether the game runs: a seam the test tools replace, so tests need no
// real process named like the game. Safe to call from any thread.
#pragma once

namespace kestrava {

// Whether the game runs: the process list holds loamvale.exe (false when it
// cannot be read), unless a probe was put in its place.
bool is_game_running();
// Puts probe in place of the process list (nullptr: the process list again).
// Test tools call it once at startup, before any thread asks; it is safe to
// call at any time all the same.
using GameRunningProbe = bool (*)();
void replace_game_running_probe(GameRunningProbe probe);

}  // namespace kestrava
