// The mod loader's state as its log and the game folder show it: its
// version and the log's problem lines. Pure functions of their text
// (loader_version and loader_problem_lines read the game folder); safe to
// call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/game.h"

namespace kestrava {

// Lines ended by "\n", a "\r" before it dropped; no empty line after a final "\n".
std::vector<std::string> log_lines(std::string_view text);
// Whether the lower-cased line reports a problem (a conflict, a skip, ...).
bool is_problem_line(std::string_view line);
// The line split at every character other than an ASCII digit and ".",
// empty pieces kept, each piece's "." trimmed from both ends.
std::vector<std::string> version_prefix(std::string_view line);
// The first piece of three "."-separated parts and at most 10 bytes.
std::optional<std::string> find_version_token(const std::vector<std::string>& pieces);
// null without "version.dll" (a regular file) in the game folder, else the
// version from the first 4000 bytes and 8 lines of mods/modloader.log, else
// "installed".
std::optional<std::string> loader_version(const Game& game);
// The log's problem lines in file order, at most 100.
std::vector<std::string> loader_problem_lines(const Game& game);

}  // namespace kestrava
