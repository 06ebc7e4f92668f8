#include "core/library/install.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/fileops.h"
#include "core/base/platform.h"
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

// Where each existing copy goes in "replaced": names free now and distinct
// from each other (two copies of one name in one millisecond wait a tick).
std::vector<JournalMove> plan_aside(const Game& game, const FoundMod& item, const fs::path& replaced) {
  std::vector<JournalMove> plan;
  for (const auto& copy : existing_copies(game, item.part, item.id)) {
    const std::string name = "-" + lossy_utf8(copy.filename().native());
    fs::path target = fresh_stamped_path(replaced, "", name);
    while (std::any_of(plan.begin(), plan.end(), [&](const JournalMove& m) { return m.to == target; })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      target = fresh_stamped_path(replaced, "", name);
    }
    plan.push_back({copy, target, partial_path(target), partial_path(copy)});
  }
  return plan;
}

// What was moved aside goes back and the staging copy goes; where that
// cannot be done whole, the record stays for the next start.
void roll_back(InstallRecord& record, Journal& journal) {
  if (!undo_install(record, [&](const InstallRecord& changed) { return journal.record(changed); })) journal.keep();
}

// Nothing was moved yet; a staging copy that cannot be removed now is left
// to the next start, which its record tells to remove it.
void drop_staging(const fs::path& staging, Journal& journal) {
  if (!remove_path(staging)) journal.keep();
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
  InstallRecord record{staging, false, destination, plan_aside(game, item, data / "replaced"), partial_path(destination)};
  // The journal knows every move before the first, so a crash is mended at
  // the next start.
  auto journal = Journal::begin(data);
  if (!journal) return std::unexpected(journal.error());
  if (auto recorded = journal->record(record); !recorded) return std::unexpected(recorded.error());
  if (auto copied = copy_tree(item.dir, staging); !copied) {
    drop_staging(staging, *journal);
    return std::unexpected(copied.error());
  }
  record.staged = true;
  if (auto recorded = journal->record(record); !recorded) {
    drop_staging(staging, *journal);
    return std::unexpected(recorded.error());
  }
  for (auto& move : record.aside) {
    const auto copying = [&]() -> Result<void> {
      move.copying = true;
      return journal->record(record);
    };
    if (auto aside = move_path_whole(move.from, move.to, move.partial, copying); !aside) {
      roll_back(record, *journal);
      return std::unexpected(aside.error());
    }
  }
  // A destination on another file system: recovery must know that a copy
  // at the destination may be the new one.
  const auto placing = [&]() -> Result<void> {
    record.placing = true;
    return journal->record(record);
  };
  if (auto placed = move_path_whole(staging, destination, record.partial, placing); !placed) {
    // Only the staging folder's removal failed: the new copy is whole in
    // its place and the next start removes what is left.
    if (record.placing && platform::file_status(destination, platform::Links::keep)) {
      journal->keep();
      return std::unexpected(placed.error());
    }
    // The copy into place never got its name: once an old copy is back at
    // the destination, a later start must not take it for the new one.
    if (record.placing) {
      record.placing = false;
      if (!journal->record(record)) {
        journal->keep();
        return std::unexpected(placed.error());
      }
    }
    roll_back(record, *journal);
    return std::unexpected(placed.error());
  }
  return {};
}

}  // namespace kestrava
