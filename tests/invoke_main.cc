// kestrava-invoke: drives the real command dispatcher from standard input,
// for end-to-end tests. One JSON request a line in, one reply line out:
//   {"cmd": NAME, "args": {...}}      -> {"ok": VALUE} or {"error": TEXT}
//   {"parallel": [REQUEST, ...]}      -> {"ok": [REPLY, ...]}, all started at once
//   {"dialogs": [PATH-or-null, ...]}  -> {"ok": null}; answers for coming dialogs
//   {"dialog_log": true}              -> {"ok": [DIALOG, ...]}; dialogs opened so far
// Requests go through dispatch_command, so each runs on its own thread just
// as in the window.
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "tests/scripted_dialogs.h"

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
  const std::string name = request.value("cmd", "");
  Request req{name, request.value("args", json::object()), &dialogs,
              [promise](const Reply& reply) { promise->set_value(reply_json(reply)); }};
  if (!dispatch_command(app, std::move(req))) promise->set_value(json{{"error", command_not_found_text(name)}});
  return future;
}

}  // namespace

int main() {
  App app;
  ScriptedDialogs dialogs;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json request = json::parse(line, nullptr, false);
    json out;
    if (request.is_discarded() || !request.is_object()) {
      out = json{{"error", "kestrava-invoke: not a JSON object"}};
    } else if (request.contains("dialogs")) {
      dialogs.queue(request["dialogs"]);
      out = json{{"ok", nullptr}};
    } else if (request.contains("dialog_log")) {
      out = json{{"ok", dialogs.take_log()}};
    } else if (request.contains("parallel")) {
      std::vector<std::future<json>> futures;
      for (const auto& item : request["parallel"]) futures.push_back(start(app, dialogs, item));
      json all = json::array();
      for (auto& future : futures) all.push_back(future.get());
      out = json{{"ok", all}};
    } else {
      out = start(app, dialogs, request).get();
    }
    std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
