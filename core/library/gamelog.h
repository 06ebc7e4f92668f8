// The game's run log: what the newest "run.*.log" of a profile's "log"
// folder says about the game build and about each mod.
//
// Reading never fails: a missing folder, no log or an unreadable file give
// nothing. No state; safe to call from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava {

// What the game said of one mod: state ("loaded", "off", "refused",
// "inactive") and detail ("" for loaded and off).
using GameSays = std::pair<std::string, std::string>;

struct GameLog {
  std::string file;                    // the log's full path as text
  std::string when;                    // "2025-03-14 21:07", or "" when the name gives none
  std::vector<std::string> problems;   // refused and inactive lines, file order, at most 200
  std::optional<std::string> build;
  std::optional<std::string> version;
  std::map<std::string, GameSays> mods;  // by mod name, byte order
};

inline constexpr size_t kMaxLogProblems = 200;

// The newest run log of the profile folder; nullopt when there is none or it
// cannot be read, and always for an empty profile path.
std::optional<GameLog> read_game_log(const std::filesystem::path& profile);

// The lines of one log's text (already valid UTF-8) into log; file and when
// are left as they are.
void parse_game_log_text(std::string_view text, GameLog& log);
// "2025-03-14 21:07" from a file name such as run.20250314-2107.log, or "".
std::string log_time_from_name(std::string_view file_name);
// The mod name of a refused or inactive line's tail: before the first ": ",
// apostrophes trimmed, after the last slash or backslash; nullopt when empty.
std::optional<std::string> log_mod_name(std::string_view text);

}  // namespace kestrava
