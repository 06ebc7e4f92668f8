// Field writers for command answers: each puts one named field of a record
// into the JSON object being built. Objects are nlohmann::json, whose keys
// come out sorted in byte order whatever order they are written in. Absent
// values are written as null, never left out. Only paths can fail (a path
// that is not valid UTF-8), and such a failure ends the whole reply.
//
// Free functions, no state; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/user_error.h"
#include "core/checker/check_report.h"
#include "core/library/gamelog.h"
#include "core/library/store.h"

namespace kestrava {

Result<void> put_path(nlohmann::json& object, std::string_view key, const std::filesystem::path& path);
// "picture": a path or null.
Result<void> put_picture(nlohmann::json& object, const std::optional<std::filesystem::path>& picture);
void put_optional_text(nlohmann::json& object, std::string_view key, const std::optional<std::string>& text);
void put_text_list(nlohmann::json& object, std::string_view key, const std::vector<std::string>& texts);
// "game_says": null or [state, detail].
void put_game_says(nlohmann::json& object, const std::optional<GameSays>& says);
// "workshop_id": a number or null.
void put_workshop_id(nlohmann::json& object, const std::optional<uint64_t>& id);
// "issues": [{level, file, text}, ...] in list order.
void put_issues(nlohmann::json& object, const std::vector<Issue>& issues);

nlohmann::json issue_json(const Issue& issue);
// {issues, files, bytes, has_code}.
nlohmann::json report_json(const Report& report);
nlohmann::json game_log_json(const GameLog& log);
Result<nlohmann::json> listed_mod_json(const ListedMod& mod);
// The "shelf" answer: {mods, subscribed, build, loader, log}.
Result<nlohmann::json> shelf_json(const Shelf& shelf);

}  // namespace kestrava
