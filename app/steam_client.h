// The window process's side of the Steam child process: starts the running
// executable again with "--steam-helper", the game's steam_api64.dll, the
// request words and SteamAppId/SteamGameId set, waits for it without a time
// limit (the child bounds its own waits) and reads its one answer line.
//
// Blocks the calling thread for the child's whole life; call it without
// App's lock. Safe to call from several threads at once (one child each).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/user_error.h"

namespace kestrava {

// The first line of the output that is a JSON object holding "ok" or
// "error": an "error" string becomes the error, else the "ok" value (null
// when absent). No such line: "Steam did not answer.".
Result<nlohmann::json> read_helper_answer(std::string_view output);

// words: ["browse", sort, page, search], ["subscribe", id] or
// ["unsubscribe", id]. They reach the child as argv elements, never through
// a shell.
Result<nlohmann::json> run_steam_helper(const std::filesystem::path& game_dir,
                                        const std::vector<std::string>& words);

}  // namespace kestrava
