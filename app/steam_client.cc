#include "app/steam_client.h"

#include <string>

#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/formats/json_read.h"
#include "core/library/game.h"

namespace kestrava {

using nlohmann::json;

Result<json> read_helper_answer(std::string_view output) {
  const std::string text = lossy_utf8(output);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    auto parsed = parse_json_bounded(line);
    if (!parsed || !parsed->is_object()) continue;
    const json& value = *parsed;
    const bool has_error = value.contains("error");
    if (!has_error && !value.contains("ok")) continue;
    if (has_error && value["error"].is_string()) return fail(value["error"].get<std::string>());
    return value.contains("ok") ? value["ok"] : json(nullptr);
  }
  return fail("Steam did not answer.");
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
  auto child = platform::run_child(program, argv, {{"SteamAppId", app_id}, {"SteamGameId", app_id}});
  if (!child) return std::unexpected(child.error());
  return read_helper_answer(child->stdout_text);
}

}  // namespace kestrava
