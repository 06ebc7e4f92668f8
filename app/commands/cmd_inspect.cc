// "inspect", "check_mod" and "install_opened": looking into a download and
// installing the mods picked from it (core/library/install.h).
//
// "inspect" holds the App lock for its whole work; "check_mod" inspects
// without it and locks only to replace its slot; "install_opened" takes the
// kept inspection under a short lock, then holds the lock for the whole
// install and drops the inspection (its temporary folder) after unlocking.
#include <set>

#include "app/commands/commands.h"
#include "app/commands/reply_fields.h"
#include "app/discovery.h"
#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/library/install.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* part_word(ModPart part) {
  switch (part) {
    case ModPart::machine:
      return "machine";
    case ModPart::loader:
      return "loader";
    case ModPart::site:
      return "site";
  }
  return "machine";
}

// The last component of the path as the user gave it ("mods/x/" gives "x"),
// or "" when there is none ("/", "..").
std::string last_component_text(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (!path.has_relative_path()) return "";
  const fs::path name = path.filename();
  if (name == ".." || name == ".") return "";
  return lossy_utf8(name.native());
}

Result<json> inspect_reply(const fs::path& path, const Inspection& inspection) {
  json found = json::array();
  for (const auto& item : inspection.found) {
    auto dir = path_json(item.dir);
    if (!dir) return std::unexpected(dir.error());
    found.push_back(json{{"part", part_word(item.part)},
                         {"id", item.id},
                         {"name", item.name},
                         {"version", item.version},
                         {"author", item.author},
                         {"dir", std::move(*dir)},
                         {"report", report_json(item.report)},
                         {"replaces", item.replaces ? json(*item.replaces) : json(nullptr)}});
  }
  return json{{"file", last_component_text(path)}, {"found", std::move(found)}, {"notes", inspection.notes}};
}

}  // namespace

Result<json> cmd_inspect(CommandContext& context) {
  const fs::path path = context.path("path");
  App& app = context.app();
  std::lock_guard lock(app.mutex);
  if (!app.game) app.game = locate_game();
  auto inspection = inspect_download(path, app.game ? &*app.game : nullptr);
  if (!inspection) return std::unexpected(inspection.error());
  auto reply = inspect_reply(path, *inspection);
  if (!reply) return std::unexpected(reply.error());
  app.opened = std::move(*inspection);  // the one replaced goes here, with its folder
  return reply;
}

Result<json> cmd_check_mod(CommandContext& context) {
  const fs::path path = context.path("path");
  auto inspection = inspect_download(path, nullptr);
  if (!inspection) return std::unexpected(inspection.error());
  // An answer that cannot be shown keeps nothing: the page has no index to pack.
  auto reply = inspect_reply(path, *inspection);
  if (!reply) return std::unexpected(reply.error());
  App& app = context.app();
  std::lock_guard lock(app.mutex);
  app.check_result = CheckResult{path.string(), std::move(*inspection)};
  return reply;
}

Result<json> cmd_install_opened(CommandContext& context) {
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  const auto picks = context.index_list("pick");
  const std::set<uint64_t> picked(picks.begin(), picks.end());
  App& app = context.app();
  std::optional<Inspection> inspection;
  {
    std::lock_guard lock(app.mutex);
    inspection = std::exchange(app.opened, std::nullopt);
  }
  if (!inspection) return fail("Pick the download again.");
  Result<json> answer = json::array();
  {
    std::lock_guard lock(app.mutex);
    auto game = game_on_first_need(app);
    if (!game) {
      answer = std::unexpected(game.error());
    } else {
      for (size_t index = 0; index < inspection->found.size(); ++index) {
        if (!picked.contains(index)) continue;
        const FoundMod& item = inspection->found[index];
        if (auto installed = install_mod(**game, item, app_dir()); !installed) {
          answer = std::unexpected(installed.error().over(item.name + " was not installed"));
          break;
        }
        answer->push_back(item.name);
      }
    }
  }
  inspection.reset();  // removes the unpacked download, outside the lock
  return answer;
}

}  // namespace kestrava
