/*
 * Stands in for real dialogs by replaying queued answers. The three public dialog methods each
 * build a JSON entry from their arguments and hand it to answer(), which logs it and takes the
 * reply under one lock, so log order matches the order answers were used. Nothing waits for an
 * answer, so queue() has to run before the dialog opens.
 */
#include "tests/support/scripted_dialogs.h"

namespace kestrava {
namespace {

nlohmann::json filters_json(const std::vector<DialogFilter>& filters) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& filter : filters) out.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  return out;
}

}  // namespace

void ScriptedDialogs::queue(const nlohmann::json& answers) {
  std::lock_guard lock(mutex_);
  for (const auto& item : answers) answers_.push_back(item);
}

nlohmann::json ScriptedDialogs::take_log() {
  std::lock_guard lock(mutex_);
  // Leaves an empty array behind, so a second call straight after gives [].
  return std::exchange(log_, nlohmann::json::array());
}

std::optional<std::filesystem::path> ScriptedDialogs::answer(nlohmann::json entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
  if (answers_.empty()) return std::nullopt;
  // Copied because pop_front destroys the element.
  const nlohmann::json next = answers_.front();
  answers_.pop_front();
  // The answer is already used up: with [null, "/a"] the first dialog cancels and the second gets
  // /a.
  if (!next.is_string()) return std::nullopt;
  return std::filesystem::path(next.get<std::string>());
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(const std::string& title) {
  return answer({{"kind", "folder"}, {"title", title}});
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_file(const std::string& title,
                                                                const std::vector<DialogFilter>& filters) {
  return answer({{"kind", "file"}, {"title", title}, {"filters", filters_json(filters)}});
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const std::string& title,
                                                                const std::string& suggested_name,
                                                                const std::vector<DialogFilter>& filters) {
  return answer({{"kind", "save"}, {"title", title}, {"name", suggested_name}, {"filters", filters_json(filters)}});
}

}  // namespace kestrava
