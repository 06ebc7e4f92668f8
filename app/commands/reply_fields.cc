/*
 * Builds the JSON that describes mods, issues, reports and the game log. The put_ helpers each
 * write one field into an object the caller owns; the _json functions combine them, up to
 * shelf_json, which wraps the whole list. An absent optional is written as null and an empty list
 * as [], so the reader finds the key either way.
 */
#include "app/commands/reply_fields.h"

#include "app/commands/dispatch.h"
#include "core/base/text.h"

namespace kestrava {

using nlohmann::json;

// The key is written only after the conversion has succeeded, so on failure the object is left as
// it was.
Result<void> put_path(json& object, std::string_view key, const std::filesystem::path& path) {
  auto value = path_json(path);
  if (!value) return std::unexpected(value.error());
  object[std::string(key)] = std::move(*value);
  return {};
}

Result<void> put_picture(json& object, const std::optional<std::filesystem::path>& picture) {
  if (!picture) {
    object["picture"] = nullptr;
    return {};
  }
  return put_path(object, "picture", *picture);
}

// Keeps absent and empty apart: no value gives null, an empty string gives "". Both arms are
// wrapped in json because the conditional needs one common type.
void put_optional_text(json& object, std::string_view key, const std::optional<std::string>& text) {
  object[std::string(key)] = text ? json(*text) : json(nullptr);
}

void put_text_list(json& object, std::string_view key, const std::vector<std::string>& texts) {
  // Starts as an explicit array: a default json is null and would stay null when there are no
  // texts.
  json list = json::array();
  for (const auto& text : texts) list.push_back(text);
  object[std::string(key)] = std::move(list);
}

void put_game_says(json& object, const std::optional<GameSays>& says) {
  // The pair becomes a two-element array, first then second, the same form game_log_json gives
  // each entry of "mods". Readers go by position, so the order matters.
  object["game_says"] = says ? json::array({says->first, says->second}) : json(nullptr);
}

void put_workshop_id(json& object, const std::optional<uint64_t>& id) {
  object["workshop_id"] = id ? json(*id) : json(nullptr);
}

// The level goes out as the word from level_word, not as the enum's number, so reordering Level
// does not by itself change the reply.
json issue_json(const Issue& issue) {
  return json{{"level", level_word(issue.level)}, {"file", issue.file}, {"text", issue.text}};
}

void put_issues(json& object, const std::vector<Issue>& issues) {
  json list = json::array();
  for (const auto& issue : issues) list.push_back(issue_json(issue));
  object["issues"] = std::move(list);
}

json report_json(const Report& report) {
  json object = json::object();
  put_issues(object, report.issues);
  object["files"] = report.files;
  object["bytes"] = report.bytes;
  object["has_code"] = report.has_code;
  return object;
}

json game_log_json(const GameLog& log) {
  json object = json::object();
  object["file"] = log.file;
  object["when"] = log.when;
  put_text_list(object, "problems", log.problems);
  put_optional_text(object, "build", log.build);
  put_optional_text(object, "version", log.version);
  // An object keyed by mod name, not a list; it stays {} when the log names no mods.
  json mods = json::object();
  for (const auto& [name, says] : log.mods) mods[name] = json::array({says.first, says.second});
  object["mods"] = std::move(mods);
  return object;
}

Result<json> listed_mod_json(const ListedMod& mod) {
  json object = json::object();
  put_workshop_id(object, mod.workshop_id);
  object["key"] = mod.key;
  object["id"] = mod.id;
  object["name"] = mod.name;
  object["author"] = mod.author;
  object["version"] = mod.version;
  // One mod whose folder or file name is not UTF-8 must not cost the whole
  // list: its path is shown by its lossy text, as its key already names it,
  // and its picture is left out, since no request could name that file.
  const bool plain_path = is_valid_utf8(mod.path.native());
  object["path"] = lossy_utf8(mod.path.native());
  put_text_list(object, "items", mod.items);
  put_text_list(object, "requires", mod.requires_);
  put_text_list(object, "builds", mod.builds);
  put_issues(object, mod.issues);
  // Passing nullopt makes put_picture write null, so the "picture" key is present even for a mod
  // whose path is not plain UTF-8.
  if (auto put = put_picture(object, plain_path ? mod.picture : std::nullopt); !put) return std::unexpected(put.error());
  put_game_says(object, mod.game_says);
  object["bytes"] = mod.bytes;
  object["enabled"] = mod.enabled;
  object["has_code"] = mod.has_code;
  object["source"] = source_word(mod.source);
  return object;
}

Result<json> shelf_json(const Shelf& shelf) {
  json mods = json::array();
  for (const auto& mod : shelf.mods) {
    auto object = listed_mod_json(mod);
    if (!object) return std::unexpected(object.error());
    mods.push_back(std::move(*object));
  }
  json answer = json::object();
  answer["mods"] = std::move(mods);
  put_text_list(answer, "subscribed", shelf.subscribed);
  put_optional_text(answer, "build", shelf.build);
  answer["loader"] = shelf.loader;
  // Null means the shelf has no log at all, while a log without problems is an object whose
  // "problems" is [].
  answer["log"] = shelf.log ? game_log_json(*shelf.log) : json(nullptr);
  return answer;
}

}  // namespace kestrava
