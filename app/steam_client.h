// The window process's side of the Steam child process: starts the running
// executable again with "--steam-helper", the game's steam_api64.dll, the
// request words and SteamAppId/SteamGameId set, waits for it without a time
// limit (the child bounds its own waits) and reads its one answer line. A
// child that writes a line past kMostAnswerLine is ended and did not answer.
//
// Blocks the calling thread for the child's whole life; call it without
// App's lock. Safe to call from several threads at once (one child each).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/user_error.h"

namespace kestrava {

// The longest output line read: a real answer line is a few kilobytes (a
// page of ids or one error text), so a longer one is no answer and ends the
// reading.
inline constexpr size_t kMostAnswerLine = 4 << 20;

// Reads the child's output as it comes, in pieces: each line is judged when
// it ends and then dropped, so memory never holds more than one line.
class HelperAnswerReader {
 public:
  explicit HelperAnswerReader(size_t most_line = kMostAnswerLine) : most_line_(most_line) {}
  // Takes the next piece of output; false once a line outgrew the bound, when
  // nothing after it is read. After the answer line the rest is dropped.
  bool feed(std::string_view piece);
  // At the end of the output: the answer (see read_helper_answer).
  Result<nlohmann::json> finish();

 private:
  void judge_line();

  size_t most_line_;
  std::string line_;
  bool overflowed_ = false;
  std::optional<Result<nlohmann::json>> answer_;
};

// The first line of the output that is a JSON object holding "ok" or
// "error": an "error" string becomes the error, else the "ok" value (null
// when absent). No such line before the end or before a line longer than
// most_line bytes: "Steam did not answer.".
Result<nlohmann::json> read_helper_answer(std::string_view output, size_t most_line = kMostAnswerLine);

// words: ["browse", sort, page, search], ["subscribe", id] or
// ["unsubscribe", id]. They reach the child as argv elements, never through
// a shell.
Result<nlohmann::json> run_steam_helper(const std::filesystem::path& game_dir,
                                        const std::vector<std::string>& words);

}  // namespace kestrava
