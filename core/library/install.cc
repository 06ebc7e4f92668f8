#include "core/library/install.h"

#include <system_error>
#include <vector>

#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/library/install_destination.h"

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

}  // namespace kestrava
