/*
 * Runs this same program again as a Steam helper and reads its answer from the output. Output
 * arrives in pieces of any size; the reader joins them into lines and keeps the first line that is
 * a JSON object with "ok" or "error", skipping other lines. Once an answer is held, further output
 * is ignored.
 */
#include "app/steam_client.h"

#include <string>

#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/formats/json_read.h"
#include "core/library/game.h"

namespace kestrava {

using nlohmann::json;

bool HelperAnswerReader::feed(std::string_view piece) {
  if (overflowed_) return false;
  while (!answer_ && !piece.empty()) {
    const size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    // Checked before appending, so the held line never grows past the limit; a line of exactly
    // that length still fits. Overflow is final: later pieces are refused and finish() reports no
    // answer.
    if (line_.size() + part.size() > most_line_) {
      overflowed_ = true;
      line_.clear();
      return false;
    }
    line_.append(part);
    if (end == std::string_view::npos) break;
    judge_line();
    piece.remove_prefix(end + 1);
  }
  return true;
}

void HelperAnswerReader::judge_line() {
  // Converted only once the line is whole, so a character split between two pieces is joined
  // first.
  const std::string text = lossy_utf8(line_);
  line_.clear();
  std::string_view line = text;
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto parsed = parse_json_bounded(line);
  if (!parsed || !parsed->is_object()) return;
  const json& value = *parsed;
  const bool has_error = value.contains("error");
  if (!has_error && !value.contains("ok")) return;
  // A string error wins over "ok". Otherwise {"error":null,"ok":5} answers 5, and {"error":null}
  // answers null as a success.
  if (has_error && value["error"].is_string()) {
    answer_ = fail(value["error"].get<std::string>());
  } else {
    answer_ = value.contains("ok") ? value["ok"] : json(nullptr);
  }
}

Result<json> HelperAnswerReader::finish() {
  if (!answer_ && !overflowed_ && !line_.empty()) judge_line();  // a last line without "\n"
  if (answer_) return *answer_;
  return fail("Steam did not answer.");
}

Result<json> read_helper_answer(std::string_view output, size_t most_line) {
  HelperAnswerReader reader(most_line);
  (void)reader.feed(output);
  return reader.finish();
}

Result<json> run_steam_helper(const std::filesystem::path& game_dir, const std::vector<std::string>& words) {
  const std::string program = platform::current_executable();
  if (program.empty()) return fail("the running program's own path could not be found");
  std::vector<std::string> argv = {program, "--steam-helper", (game_dir / "steam_api64.dll").string()};
  for (std::string word : words) {
    // An argument cannot carry a zero character: it would cut the word
    // short there. The child drops them from a search text anyway.
    std::erase(word, '\0');
    argv.push_back(std::move(word));
  }
  const std::string app_id = std::to_string(kSteamAppId);
  HelperAnswerReader reader;
  auto child = platform::run_child(program, argv, {{"SteamAppId", app_id}, {"SteamGameId", app_id}},
                                   [&reader](std::string_view piece) { return reader.feed(piece); });
  // A failure from the run itself is returned even if the reader already holds an answer.
  if (!child) return std::unexpected(child.error());
  return reader.finish();
}

}  // namespace kestrava
