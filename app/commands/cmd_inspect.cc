// "inspect", "check_mod" and "install_opened": looking into a download and
// the staged install of the mods picked from it.
//
// "inspect" holds the App lock for its whole work; "check_mod" inspects
// without it and locks only to replace its slot; "install_opened" takes the
// kept inspection under a short lock, then holds the lock for the whole
// install and drops the inspection (its temporary folder) after unlocking.
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "app/commands/commands.h"
#include "app/discovery.h"
#include "app/commands/reply_fields.h"
#include "core/base/fileops.h"
#include "core/library/install_destination.h"
#include "core/base/text.h"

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

// Whether path is folder or lies below it, by their canonical forms.
bool lies_within(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  return path_within(p, f);
}

struct MovedAside {
  fs::path from;
  fs::path to;
};

void roll_back(const std::vector<MovedAside>& moved, const fs::path& staging) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)move_path(it->to, it->from);
  (void)remove_path(staging);
}

// Copies the mod into a staging folder beside its destination, moves what it
// replaces into the data folder's "replaced", then moves the staging folder
// into place; any failure puts back what this mod moved aside.
Result<void> install_one(const Game& game, const FoundMod& item) {
  const fs::path data = app_dir();
  if (!is_usable_id(item.id)) return fail("This mod has no usable id.");
  // A map goes into the profile as well, so it needs one just the same.
  if (item.part != ModPart::loader && game.profile.empty()) {
    return fail("Start Loam Vale once first, so it can make your profile.");
  }
  const fs::path destination = install_destination(game, item.part, item.id);
  if (!destination.has_parent_path()) return fail("no folder to install into");
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) {
    return std::unexpected(user_error("Windows would not let Kestrava write to " + display_path(destination.parent_path()),
                                      system_message(ec)));
  }
  const fs::path& staging_parent = item.part == ModPart::loader ? game.dir : game.profile;
  const fs::path staging = fresh_stamped_path(staging_parent, "kestrava-new-", "");
  // A picked folder may hold the very folder it would be staged in (the
  // profile picked as a mod): the copy would never end.
  if (lies_within(staging, item.dir)) return fail(display_path(item.dir) + " would have to be copied into itself");
  if (auto copied = copy_tree(item.dir, staging); !copied) {
    (void)remove_path(staging);
    return copied;
  }
  std::vector<MovedAside> moved;
  for (const auto& copy : existing_copies(game, item.part, item.id)) {
    const fs::path target = fresh_stamped_path(data / "replaced", "", "-" + lossy_utf8(copy.filename().native()));
    if (auto aside = move_path(copy, target); !aside) {
      roll_back(moved, staging);
      return aside;
    }
    moved.push_back({copy, target});
  }
  if (auto placed = move_path(staging, destination); !placed) {
    roll_back(moved, staging);
    return placed;
  }
  return {};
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
  if (!reply) return reply;
  app.opened = std::move(*inspection);  // the one replaced goes here, with its folder
  return reply;
}

Result<json> cmd_check_mod(CommandContext& context) {
  const fs::path path = context.path("path");
  auto inspection = inspect_download(path, nullptr);
  if (!inspection) return std::unexpected(inspection.error());
  // An answer that cannot be shown keeps nothing: the page has no index to pack.
  auto reply = inspect_reply(path, *inspection);
  if (!reply) return reply;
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
        if (auto installed = install_one(**game, item); !installed) {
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
