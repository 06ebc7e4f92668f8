// The page's command bridge, without any toolkit: what a message from the
// page means and what goes back.
//
// The page sees one global object, window.__KESTRAVA__, injected before its
// own scripts run (bridge_script() below):
//   invoke(name, args?) -> Promise: resolves with the command's JSON answer
//       (null when it answers nothing), rejects with one plain string: the
//       command's error text, "Command {} not found" for a name that is no
//       command, "Command {} not allowed by ACL" for a shell facility the
//       page is not granted.
//   listen(event, handler) -> Promise of an unlisten function; the handler
//       gets {event, id, payload}. Events the shell sends: "drag-enter",
//       "drag-leave" (payload null) and "drop" (payload {paths: [absolute
//       path texts], position: {x, y}}).
// Shell facilities are named "shell:FACILITY.OPERATION"; the page is granted
// exactly event.listen, event.unlisten, event.emit and event.emit_to (for the
// window "main"); everything else of the shell is refused.
//
// Thread safety: handle_page_message is called on the main thread; the
// answer callback is called exactly once, on any thread (commands answer from
// their worker), so the caller hops back to its main thread itself.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/dialogs.h"

namespace kestrava {

// One message's answer as the JSON text the bridge script reads:
// {"ok": VALUE} or {"error": TEXT}.
using BridgeAnswer = std::function<void(std::string answer_json)>;
// Sends one event to the page's listeners (main thread).
using BridgeEmit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

struct BridgeHost {
  App* app = nullptr;
  Dialogs* dialogs = nullptr;
  BridgeEmit emit;
  std::string window_label = "main";
};

// message: the JSON text {"cmd": NAME, "args": {...}} that the bridge script
// posts. from_app_origin: whether the sending page is of the app's origin;
// any other page gets every name refused.
void handle_page_message(BridgeHost& host, std::string_view message, bool from_app_origin,
                         BridgeAnswer answer);

std::string bridge_ok_json(const nlohmann::json& value);
std::string bridge_error_json(const std::string& text);
std::string not_allowed_text(std::string_view name);

// The payload of a "drop" event: the dropped paths in the order given.
nlohmann::json drop_payload(const std::vector<std::filesystem::path>& paths, double x, double y);

// The script injected into the app's pages before their own scripts. It
// posts to the script message handler named bridge_channel_name().
std::string_view bridge_script();
std::string_view bridge_channel_name();
// A function body the shell runs in the page to deliver one event; it reads
// the two arguments "name" (text) and "payload" (JSON text).
std::string_view bridge_deliver_body();

}  // namespace kestrava
