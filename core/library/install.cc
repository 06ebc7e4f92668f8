#include "core/library/install.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/library/install_destination.h"
#include "core/library/journal.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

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

// Where each existing copy goes in "replaced": names free now and distinct
// from each other (two copies of one name in one millisecond wait a tick).
std::vector<MovedAside> plan_aside(const Game& game, const FoundMod& item, const fs::path& replaced) {
  std::vector<MovedAside> plan;
  for (const auto& copy : existing_copies(game, item.part, item.id)) {
    const std::string name = "-" + lossy_utf8(copy.filename().native());
    fs::path target = fresh_stamped_path(replaced, "", name);
    while (std::any_of(plan.begin(), plan.end(), [&](const MovedAside& m) { return m.to == target; })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      target = fresh_stamped_path(replaced, "", name);
    }
    plan.push_back({copy, target});
  }
  return plan;
}

InstallRecord install_record(const fs::path& staging, const fs::path& destination,
                             const std::vector<MovedAside>& plan, bool staged) {
  InstallRecord record{staging, staged, destination, {}};
  for (const auto& move : plan) record.aside.push_back({move.from, move.to});
  return record;
}

}  // namespace

Result<void> install_mod(const Game& game, const FoundMod& item, const fs::path& data) {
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
  const std::vector<MovedAside> plan = plan_aside(game, item, data / "replaced");
  // The journal knows every move before the first, so a crash is mended at
  // the next start.
  auto journal = Journal::begin(data);
  if (!journal) return std::unexpected(journal.error());
  if (auto recorded = journal->record(install_record(staging, destination, plan, false)); !recorded) return std::unexpected(recorded.error());
  if (auto copied = copy_tree(item.dir, staging); !copied) {
    (void)remove_path(staging);
    return std::unexpected(copied.error());
  }
  if (auto recorded = journal->record(install_record(staging, destination, plan, true)); !recorded) {
    (void)remove_path(staging);
    return std::unexpected(recorded.error());
  }
  std::vector<MovedAside> moved;
  for (const auto& move : plan) {
    if (auto aside = move_path(move.from, move.to); !aside) {
      roll_back(moved, staging);
      return std::unexpected(aside.error());
    }
    moved.push_back(move);
  }
  if (auto placed = move_path(staging, destination); !placed) {
    roll_back(moved, staging);
    return std::unexpected(placed.error());
  }
  return {};
}

}  // namespace kestrava
