// kestrava-invoke: drives the real command dispatcher from standard input,
// for end-to-end tests. One JSON request a line in, one reply line out:
//   {"cmd": NAME, "args": {...}}      -> {"ok": VALUE} or {"error": TEXT}
//   {"together": [REQUEST, ...]}      -> one reply line per request, in order;
//                                        all are started at once
//   {"dialog": [PATH-or-null, ...]}   -> {"ok": null}; answers for coming dialogs
//   {"dialog_log": true}              -> {"ok": [DIALOG, ...]}; dialogs opened so far
// Requests go through dispatch_command, so each runs on its own thread just
// as in the window. Started with "--steam-helper" (or "--check") it runs that
// mode instead, through the program's own mode choice: the Steam client
// starts the running executable as its child.
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/dispatch.h"
#include "app/modes.h"
#include "core/library/journal.h"
#include "tests/support/fake_game.h"
#include "tests/support/scripted_dialogs.h"

namespace {

using nlohmann::json;
using namespace kestrava;

json reply_json(const Reply& reply) {
  if (reply.ok) return json{{"ok", reply.value}};
  return json{{"error", reply.error}};
}

// Starts one request; the future holds its reply line.
std::future<json> start(App& app, ScriptedDialogs& dialogs, const json& request) {
  auto promise = std::make_shared<std::promise<json>>();
  auto future = promise->get_future();
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    promise->set_value(json{{"error", "kestrava-invoke: not a request"}});
    return future;
  }
  const std::string name = request["cmd"].get<std::string>();
  Request req{name, request.value("args", json::object()), &dialogs,
              [promise](const Reply& reply) { promise->set_value(reply_json(reply)); }};
  if (!dispatch_command(app, std::move(req))) promise->set_value(json{{"error", command_not_found_text(name)}});
  return future;
}

}  // namespace

void print(const json& line) {
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

int main(int argc, char** argv) {
  if (const auto status = run_command_line_mode(argc, argv)) return *status;
  kestrava::testing::use_fake_game_from_environment();
  // As the window does before its first command.
  recover_interrupted_work(app_dir(), located_game_folders);
  App app;
  ScriptedDialogs dialogs;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json request = json::parse(line, nullptr, false);
    json out;
    if (request.is_discarded() || !request.is_object()) {
      out = json{{"error", "kestrava-invoke: not a JSON object"}};
    } else if (request.contains("dialog_log")) {
      out = json{{"ok", dialogs.take_log()}};
    } else if (request.contains("dialog") || request.contains("together")) {
      const char* key = request.contains("dialog") ? "dialog" : "together";
      if (!request[key].is_array()) {
        print(json{{"error", std::string("kestrava-invoke: ") + key + " takes an array"}});
        continue;
      }
      if (std::string_view(key) == "dialog") {
        dialogs.queue(request["dialog"]);
        print(json{{"ok", nullptr}});
        continue;
      }
      std::vector<std::future<json>> futures;
      for (const auto& item : request["together"]) futures.push_back(start(app, dialogs, item));
      for (auto& future : futures) print(future.get());
      continue;
    } else {
      out = start(app, dialogs, request).get();
    }
    print(out);
  }
  return 0;
}
