// A fake running game for the test tools: when KESTRAVA_FAKE_GAME names a
// file, the game counts as running while that file exists, and the process
// list is never asked. So a test's fake game is seen by its own runner alone.
#pragma once

namespace kestrava::testing {

// Call once at the start of main, before any thread runs.
void use_fake_game_from_environment();

}  // namespace kestrava::testing
