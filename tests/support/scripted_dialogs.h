// Dialogs answered from a script, for the test runner and the page test
// bridge: each dialog takes the next queued answer (a path, or cancel when
// the answer is null or the queue is empty) and is recorded in a log.
// Thread safety: all methods lock one mutex.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dialogs.h"

namespace kestrava {

class ScriptedDialogs : public Dialogs {
 public:
  // answers: a JSON array of strings (chosen paths) and nulls (cancelled).
  void queue(const nlohmann::json& answers);
  // Every dialog opened since the last call: {kind, title, name, filters}.
  nlohmann::json take_log();

  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<DialogFilter>& filters) override;
  std::optional<std::filesystem::path> save_file(const std::string& title, const std::string& suggested_name,
                                                 const std::vector<DialogFilter>& filters) override;

 private:
  std::optional<std::filesystem::path> answer(nlohmann::json entry);

  std::mutex mutex_;
  std::deque<nlohmann::json> answers_;
  nlohmann::json log_ = nlohmann::json::array();
};

}  // namespace kestrava
