// Command dispatch: the one table of the page's 30 commands, argument
// checking, and the reply form.
//
// dispatch_command runs on the caller's thread (the window's main thread)
// and only starts work: each accepted request runs on a detached worker
// thread of its own and answers exactly once through its responder.
// Any number of commands may run at once; App's mutex is the only lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/dialogs.h"
#include "core/base/user_error.h"

namespace kestrava {

struct Reply {
  bool ok = false;
  nlohmann::json value;  // when ok
  std::string error;     // when not ok: the one-line error text
};

using Responder = std::function<void(const Reply&)>;

struct Request {
  std::string name;
  nlohmann::json args;  // an object of named arguments
  Dialogs* dialogs = nullptr;
  Responder respond;
};

enum class ArgKind { path, text, boolean, index, u32, index_list };

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

// What a command body sees: the shared state, the dialogs of its window and
// its arguments, already checked against the table.
class CommandContext {
 public:
  CommandContext(App& app, Dialogs* dialogs, const nlohmann::json& args)
      : app_(app), dialogs_(dialogs), args_(args) {}
  App& app() { return app_; }
  Dialogs& dialogs() { return *dialogs_; }
  std::string text(const char* key) const;
  std::filesystem::path path(const char* key) const;
  bool flag(const char* key) const;
  uint64_t index(const char* key) const;
  uint32_t u32(const char* key) const;
  std::vector<uint64_t> index_list(const char* key) const;

 private:
  App& app_;
  Dialogs* dialogs_;
  const nlohmann::json& args_;
};

using CommandBody = Result<nlohmann::json> (*)(CommandContext&);

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  CommandBody body;
};

// The 30 commands in the dispatcher's order.
const std::vector<CommandSpec>& command_table();

// Answers false (and drops the request) when no command has this exact name;
// the caller then rejects it with "Command {} not found".
bool dispatch_command(App& app, Request request);
// Checks the arguments, runs the body on this thread and answers its reply.
Reply run_command(App& app, const CommandSpec& spec, const nlohmann::json& args, Dialogs* dialogs);
const CommandSpec* find_command(std::string_view name);
std::string command_not_found_text(std::string_view name);

Reply to_reply(const Result<nlohmann::json>& result);
// A path as a JSON string; fails for paths that are not valid UTF-8.
Result<nlohmann::json> path_json(const std::filesystem::path& path);

// The refusal of commands that change the game's files while it runs.
Result<void> refuse_if_running();

}  // namespace kestrava
