/*
 * Carries messages between the page's script and the program's commands. The script posts {cmd,
 * args} as JSON text; handle_page_message checks it, then answers event operations itself or hands
 * the command to dispatch_command. Each answer is an object with either "ok" or "error", which the
 * script turns into a resolved or rejected promise. Events go the other way, through the deliver
 * body into the script's listeners.
 */
#include "app/shell/bridge.h"

#include "app/commands/dispatch.h"

namespace kestrava {
namespace {

using nlohmann::json;

constexpr std::string_view kShellPrefix = "shell:";

// Bytes that are not valid UTF-8 become replacement characters; the default handler would throw
// instead.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Returns the event name, or sets problem and returns an empty string. Args that are not an object
// end up here too, since find then yields end().
std::string event_name(const json& args, std::string& problem, const std::string& command) {
  const auto it = args.find("event");
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) {
    problem = "invalid args `event` for command `" + command + "`: expected a non-empty string";
    return "";
  }
  return it->get<std::string>();
}

// The four event operations the page is granted; anything else of the shell
// is refused.
void handle_shell_facility(BridgeHost& host, const std::string& name, const json& args, const BridgeAnswer& answer) {
  // "shell:event.emit" becomes "event.emit". The view points into name, so it must not outlive it.
  const std::string_view operation = std::string_view(name).substr(kShellPrefix.size());
  if (operation == "event.listen" || operation == "event.unlisten") {
    // Listeners live in the page's bridge script; every event reaches it.
    answer(bridge_ok_json(nullptr));
    return;
  }
  if (operation == "event.emit" || operation == "event.emit_to") {
    std::string problem;
    const std::string event = event_name(args, problem, name);
    if (!problem.empty()) {
      answer(bridge_error_json(problem));
      return;
    }
    // An emit_to whose target is missing, not a string or another label emits nothing, yet is
    // still answered with ok.
    bool to_us = true;
    if (operation == "event.emit_to") {
      const auto target = args.find("target");
      to_us = target != args.end() && target->is_string() && target->get<std::string>() == host.window_label;
    }
    // args is const, and indexing a const object with an absent key is undefined, so contains must
    // come first.
    if (to_us && host.emit) host.emit(event, args.contains("payload") ? args["payload"] : json(nullptr));
    answer(bridge_ok_json(nullptr));
    return;
  }
  answer(bridge_error_json(not_allowed_text(name)));
}

}  // namespace

std::string bridge_ok_json(const json& value) { return dump(json{{"ok", value}}); }
std::string bridge_error_json(const std::string& text) { return dump(json{{"error", text}}); }
std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

void handle_page_message(BridgeHost& host, std::string_view message, bool from_app_origin, BridgeAnswer answer) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line
  // rejects.
  const json parsed = json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    answer(bridge_error_json("invalid message from the page"));
    return;
  }
  const std::string name = parsed["cmd"].get<std::string>();
  json args = parsed.value("args", json::object());
  // An explicit null counts as no arguments, the same as a missing "args".
  if (args.is_null()) args = json::object();
  // This has to stay ahead of both the shell operations and the dispatch, so that a foreign page
  // reaches neither.
  if (!from_app_origin) {
    answer(bridge_error_json(not_allowed_text(name)));
    return;
  }
  if (name.starts_with(kShellPrefix)) {
    handle_shell_facility(host, name, args, answer);
    return;
  }
  // The request gets copies of name and answer, so both can still be used below after it has been
  // moved away.
  Request request{name, std::move(args), host.dialogs, [answer](const Reply& reply) {
                    answer(reply.ok ? bridge_ok_json(reply.value) : bridge_error_json(reply.error));
                  }};
  if (!dispatch_command(*host.app, std::move(request))) answer(bridge_error_json(command_not_found_text(name)));
}

json drop_payload(const std::vector<std::filesystem::path>& paths, double x, double y) {
  json list = json::array();
  for (const auto& path : paths) list.push_back(path.string());
  return json{{"paths", list}, {"position", {{"x", x}, {"y", y}}}};
}

// The script looks up messageHandlers.kestrava, so the two names must change together.
std::string_view bridge_channel_name() { return "kestrava"; }

std::string_view bridge_script() {
  // A second run in the same page returns early and keeps the existing listeners. deliver walks a
  // copy of the listener map, so a handler may unlisten while it runs, and rethrows a handler's
  // error from a timer so the remaining handlers are still called. __deliver has to be defined
  // before the freeze, and stays out of enumeration.
  static constexpr std::string_view script = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kestrava;
  if (!channel || window.__KESTRAVA__) return;
  const post = channel.postMessage.bind(channel);
  const text = (e) => (typeof e === "string" ? e : String(e && e.message !== undefined ? e.message : e));
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then((answerText) => {
      let answer;
      try { answer = JSON.parse(answerText); } catch (e) { throw text(e); }
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw String(answer.error);
      return answer.ok === undefined ? null : answer.ok;
    }, (e) => { throw text(e); });
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const forName = listeners.get(name);
      if (forName) forName.delete(id);
    });
  }

  function deliver(name, payload) {
    const forName = listeners.get(name);
    if (!forName) return;
    for (const [id, handler] of [...forName]) {
      try { handler({ event: name, id, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  const bridge = { invoke, listen };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.freeze(bridge);
  Object.defineProperty(window, "__KESTRAVA__", { value: bridge, writable: false, configurable: false });
})();
)JS";
  return script;
}

// The caller supplies name and payload as arguments, payload as JSON text. A page without the
// bridge ignores the event.
std::string_view bridge_deliver_body() {
  return "const b = window.__KESTRAVA__; if (b) b.__deliver(name, JSON.parse(payload)); return null;";
}

}  // namespace kestrava
