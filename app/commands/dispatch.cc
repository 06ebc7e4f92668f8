/*
 * Turns a named request with JSON arguments into one reply. dispatch_command looks up the table
 * row and starts a worker, which calls run_command; that checks the arguments in the row's order,
 * hands the body a CommandContext and passes its Result through to_reply. The context's getters
 * check nothing themselves, so a body may read only keys its row lists, with the getter that fits
 * their kind. The table does not change once built, so workers read it without a lock. App is held
 * by reference and must outlive the workers.
 */
#include "app/commands/dispatch.h"

#include <memory>
#include <system_error>
#include <thread>

#include "app/commands/commands.h"
#include "core/base/text.h"
#include "core/library/game.h"
#include "core/library/game_running.h"

namespace kestrava {
namespace {

using nlohmann::json;

// Null for an absent key and also when args is no object, so an array of arguments ends as
// "missing value" instead of an exception. A key holding JSON null is found and then refused by
// its type. The pointer leads into args.
const json* arg_value(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Both tests are needed because the JSON library stores an integer as signed or unsigned: 3 built
// from a C++ int is signed, yet acceptable. -1 fails the sign test, and 1.5 is a float, so neither
// branch takes it.
bool is_index(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

// The reason an argument is refused, or empty when it is acceptable.
std::string argument_problem(const json* value, ArgKind kind) {
  if (!value) return "missing value";
  switch (kind) {
    case ArgKind::path:
    case ArgKind::text:
      return value->is_string() ? "" : "expected a string";
    case ArgKind::boolean:
      return value->is_boolean() ? "" : "expected a boolean";
    case ArgKind::index:
      return is_index(*value) ? "" : "expected a non-negative integer";
    case ArgKind::u32:
      // is_index must come first, since reading a negative number as uint64_t would wrap it.
      // 4294967295 passes and 4294967296 does not, which is what lets CommandContext::u32 narrow
      // without loss.
      return is_index(*value) && value->get<uint64_t>() <= 0xFFFFFFFFull
                 ? ""
                 : "expected an integer from 0 to 4294967295";
    case ArgKind::index_list:
      if (!value->is_array()) return "expected an array of non-negative integers";
      for (const auto& item : *value) {
        if (!is_index(item)) return "expected an array of non-negative integers";
      }
      // An empty list is accepted; bodies that read an index_list have to cope with no items.
      return "";
  }
  return "unknown argument kind";
}

}  // namespace

// at() and get() throw on a missing key or a wrong type. After the check in run_command that
// happens only if the body and its table row disagree, and then it becomes the request's error.
std::string CommandContext::text(const char* key) const { return args_.at(key).get<std::string>(); }
std::filesystem::path CommandContext::path(const char* key) const {
  return std::filesystem::path(args_.at(key).get<std::string>());
}
bool CommandContext::flag(const char* key) const { return args_.at(key).get<bool>(); }
uint64_t CommandContext::index(const char* key) const { return args_.at(key).get<uint64_t>(); }
uint32_t CommandContext::u32(const char* key) const {
  return static_cast<uint32_t>(args_.at(key).get<uint64_t>());
}
std::vector<uint64_t> CommandContext::index_list(const char* key) const {
  std::vector<uint64_t> out;
  for (const auto& item : args_.at(key)) out.push_back(item.get<uint64_t>());
  return out;
}

const std::vector<CommandSpec>& command_table() {
  using K = ArgKind;
  // Built once, on the first call, with C++ making that initialisation thread-safe. find_command
  // hands out pointers into this vector, so it must stay unchanged afterwards. The order of a
  // row's arguments decides which problem is reported: "browse" without arguments names `sort`.
  static const std::vector<CommandSpec> table = {
      {"status", {}, cmd_status},
      {"picture", {{"path", K::path}}, cmd_picture},
      {"toggle", {{"key", K::text}, {"on", K::boolean}}, cmd_toggle},
      {"uninstall", {{"key", K::text}}, cmd_uninstall},
      {"open_folder", {{"what", K::text}}, cmd_open_folder},
      {"pick", {{"folder", K::boolean}}, cmd_pick},
      {"set_game_folder", {}, cmd_set_game_folder},
      {"set_profile", {{"path", K::path}}, cmd_set_profile},
      {"inspect", {{"path", K::path}}, cmd_inspect},
      {"install_opened", {{"pick", K::index_list}}, cmd_install_opened},
      {"check_mod", {{"path", K::path}}, cmd_check_mod},
      {"shelf", {}, cmd_shelf},
      {"pack_mod", {{"index", K::index}}, cmd_pack_mod},
      {"sets_list", {}, cmd_sets_list},
      {"sets_save", {{"name", K::text}}, cmd_sets_save},
      {"sets_apply", {{"name", K::text}}, cmd_sets_apply},
      {"sets_delete", {{"name", K::text}}, cmd_sets_delete},
      {"sets_code", {{"name", K::text}}, cmd_sets_code},
      {"sets_import", {{"code", K::text}}, cmd_sets_import},
      {"backups", {}, cmd_backups},
      {"backup_make", {}, cmd_backup_make},
      {"backup_restore", {{"name", K::text}}, cmd_backup_restore},
      {"loader_latest", {}, cmd_loader_latest},
      {"loader_install", {}, cmd_loader_install},
      {"loader_remove", {}, cmd_loader_remove},
      {"browse", {{"sort", K::text}, {"search", K::text}, {"page", K::u32}}, cmd_browse},
      {"lookup", {{"link", K::text}}, cmd_lookup},
      {"subscribe", {{"id", K::text}}, cmd_subscribe},
      {"unsubscribe", {{"id", K::text}}, cmd_unsubscribe},
      {"go", {{"what", K::text}}, cmd_go},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // The bounds are the shortest and longest names in the table, "go" with 2 characters and
  // "set_game_folder" with 15. A new name outside them would not be found until they are widened.
  if (name.size() < 2 || name.size() > 15) return nullptr;
  for (const auto& spec : command_table()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Reply run_command(App& app, const CommandSpec& spec, const json& args, Dialogs* dialogs) {
  // Stops at the first bad argument, before the body has run. Arguments the row does not list are
  // ignored.
  for (const auto& arg : spec.args) {
    const std::string problem = argument_problem(arg_value(args, arg.key), arg.kind);
    if (!problem.empty()) {
      return Reply{false, nullptr,
                   "invalid args `" + std::string(arg.key) + "` for command `" + spec.name + "`: " + problem};
    }
  }
  // The context keeps a reference to args, not a copy, so args must live until the body returns;
  // on a worker the shared Request sees to that.
  CommandContext context(app, dialogs, args);
  // Bodies answer errors as values; a library exception that slips through
  // still becomes this request's error instead of ending the program.
  try {
    return to_reply(spec.body(context));
  } catch (const std::exception& e) {
    return Reply{false, nullptr, e.what()};
  }
}

bool dispatch_command(App& app, Request request) {
  // Must precede the move of the request below, which empties the name. The row lives in the
  // static table, so the worker can still use it after this function has returned.
  const CommandSpec* spec = find_command(request.name);
  if (!spec) return false;
  // One detached thread per request: commands block on files, children and
  // the network, and none may hold up another or the window.
  auto shared = std::make_shared<Request>(std::move(request));
  // The request is shared, not moved into the thread, because the catch below still needs its
  // responder when the thread cannot be started.
  try {
    std::thread([&app, spec, shared]() {
      // Nothing may leave a detached thread: it would end the program. Out
      // of memory while the reply is made or sent is this request's error,
      // or, when not even that can be sent, no answer.
      try {
        Reply reply;
        try {
          // run_command already turns a body's exceptions into replies; the catch here is for
          // those thrown outside its own try, such as while the error text of a bad argument is
          // put together.
          reply = run_command(app, *spec, shared->args, shared->dialogs);
        } catch (const std::exception& e) {
          reply = Reply{false, nullptr, e.what()};
        }
        // Outside the inner try on purpose: if the responder itself throws, it is not called a
        // second time.
        shared->respond(reply);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Here the responder runs on the caller's thread, before dispatch_command returns. The result
    // is still true, since the command exists and has been answered.
    shared->respond(Reply{false, nullptr, e.what()});  // no thread could be made
  }
  return true;
}

Reply to_reply(const Result<json>& result) {
  // A body that returns nullptr has succeeded with a null value; callers must look at ok, not at
  // the value, to tell success from failure.
  if (result) return Reply{true, *result, {}};
  return Reply{false, nullptr, result.error().text()};
}

Result<json> path_json(const std::filesystem::path& path) {
  // The JSON library would store invalid UTF-8 without complaint and by default throw only when
  // the value is serialised, so the path is checked here, where it can still become an ordinary
  // error.
  if (!is_valid_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
  return json(path.native());
}

// An error means the caller must return it before it changes anything, as cmd_sets_apply does in
// its first line. item_request in cmd_workshop.cc holds its own copy of this sentence, so change
// both together.
Result<void> refuse_if_running() {
  if (is_game_running()) return fail("Loam Vale is running. Close the game first, then try again.");
  return {};
}

}  // namespace kestrava
