/*
 * Collects warnings in one pass over the switched-on mods, each tagged with its mod's index, then
 * moves them into the mods' issue lists and sorts those. Three maps remember which mod claimed a
 * game file, a mod id or an item id, so a clash is reported on the later mod and names an earlier
 * one. Switched-off mods are skipped by that pass and matter only when check_requirements looks
 * for a needed id.
 */
#include "core/library/mod_warnings.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/base/unicode.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// Only the split between loader and everything else counts here, so a Workshop mod can satisfy the
// need of a local one.
bool same_kind(const ListedMod& a, const ListedMod& b) {
  return (a.source == ModSource::loader) == (b.source == ModSource::loader);
}

struct Warning {
  size_t mod;
  Level level;
  std::string text;
};

void check_requirements(const std::vector<ListedMod>& mods, size_t index, std::vector<Warning>& out) {
  const ListedMod& mod = mods[index];
  for (const auto& need : mod.requires_) {
    // Several copies can share an id, so both states are gathered before deciding. With one copy
    // off and another on, nothing is reported, whichever is listed first.
    bool on = false;
    bool off = false;
    for (const auto& other : mods) {
      if (!same_kind(mod, other) || !equal_ignoring_ascii_case(other.id, need)) continue;
      (other.enabled ? on : off) = true;
    }
    if (on) continue;
    out.push_back({index, Level::error,
                   off ? "Needs \"" + need + "\", which is switched off." : "Needs \"" + need + "\", which is not installed."});
  }
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// The game files a loader folder mod replaces: paths below its base folder
// ("override" when there is one), lower-cased, at least one folder deep,
// outside the loader's own folders.
std::vector<std::string> replaced_game_files(const fs::path& mod_folder) {
  // With an error code a failed query answers false instead of throwing, and the mod's own folder
  // becomes the base.
  std::error_code ec;
  const fs::path base = fs::is_directory(mod_folder / "override", ec) ? mod_folder / "override" : mod_folder;
  std::vector<std::string> out;
  const std::string& prefix = base.native();
  for (const auto& file : walk_files(base)) {
    // Cuts off the base and one separator: base "/m/a/override" has 13 characters, so
    // "/m/a/override/Art/x.png" is cut at 14 and ends as "art/x.png". The min keeps substr from
    // throwing when the path is no longer than the base.
    std::string relative = file.native().substr(std::min(prefix.size() + 1, file.native().size()));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    relative = lower_text(relative);
    if (relative.find('/') == std::string::npos) continue;
    if (relative.starts_with("docs/") || relative.starts_with("sites/") || relative.starts_with("loader/") ||
        relative.starts_with("official/")) {
      continue;
    }
    out.push_back(std::move(relative));
  }
  return out;
}

}  // namespace

void add_listing_warnings(std::vector<ListedMod>& mods, const std::optional<std::string>& build,
                          bool loader_installed) {
  std::vector<Warning> warnings;
  std::map<std::string, size_t> file_owner;
  std::map<std::string, size_t> id_owner;
  std::map<std::string, size_t> item_owner;

  for (size_t i = 0; i < mods.size(); ++i) {
    const ListedMod& mod = mods[i];
    if (!mod.enabled) continue;
    check_requirements(mods, i, warnings);

    if (mod.source == ModSource::loader) {
      if (!loader_installed) {
        warnings.push_back({i, Level::error, "Needs the Loam Vale Mod Loader, which is not installed."});
      }
      // Without a known build, or when the mod names none, nothing can be compared and no warning
      // is made.
      if (build && !mod.builds.empty()) {
        const bool fits = std::any_of(mod.builds.begin(), mod.builds.end(), [&](const std::string& b) {
          return build->starts_with(b) || b.starts_with(*build);
        });
        if (!fits) {
          warnings.push_back({i, Level::warning,
                              "Made for another game build (" + joined(mod.builds) + "). You last played " + *build +
                                  ", so the loader will skip it until it is updated."});
        }
      }
      std::error_code ec;
      if (fs::is_directory(mod.path, ec)) {
        for (auto& file : replaced_game_files(mod.path)) {
          const auto [it, fresh] = file_owner.try_emplace(file, i);
          // Lower-casing can turn two files of one mod into the same text, and a mod must not be
          // reported against itself.
          if (!fresh && it->second != i) {
            warnings.push_back({i, Level::warning,
                                "Replaces the same game file as " + mods[it->second].name + " (" + file +
                                    "). Only one of them wins."});
          }
        }
      }
      continue;
    }

    // try_emplace leaves an existing owner in place, so a third copy is also described by where
    // the first one lies.
    const auto [owner, fresh] = id_owner.try_emplace(mod.id, i);
    if (!fresh) {
      const char* place = mods[owner->second].source == ModSource::workshop ? "from the Workshop" : "in your mods folder";
      warnings.push_back({i, Level::warning,
                          std::string("Another copy of this mod is on too (") + place +
                              "). The game loads only one of them."});
    }
    for (const auto& item : mod.items) {
      const auto [it, first] = item_owner.try_emplace(item, i);
      if (first) continue;
      // Second copies were already reported by id above, so a shared item is no extra error.
      // Ownership moves to this copy, and a later mod with another id that uses the item will name
      // this one.
      if (mods[it->second].id == mod.id) {
        it->second = i;
        continue;
      }
      warnings.push_back({i, Level::error,
                          "Uses the same item id \"" + item + "\" as " + mods[it->second].name + ". Only one can load."});
    }
  }

  for (auto& warning : warnings) {
    mods[warning.mod].issues.push_back(Issue{warning.level, "", std::move(warning.text)});
  }
  for (auto& mod : mods) {
    // Stability keeps issues of equal level in the order they were added, with those present
    // before this call first.
    std::stable_sort(mod.issues.begin(), mod.issues.end(),
                     [](const Issue& a, const Issue& b) { return a.level < b.level; });
  }
}

}  // namespace kestrava
