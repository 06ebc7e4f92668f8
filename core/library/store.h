// The mod list: every mod of the selected profile from its sources (the
// profile's "mods" and "kestrava-off" folders, the Workshop folder and the
// game folder's "mods" folder for the community loader), each with its key,
// state, size, picture, checker issues, listing warnings and what the game's
// last run log said of it.
//
// list_mods reads the disk anew on every call (nothing is cached) and never
// fails: unreadable places give fewer mods. No state of its own; callers hold
// the shared state's lock while they list. Safe to call from any thread; the
// mod folders are read and checked on several threads (core/base/parallel.h), and
// the answer is the one a single thread would give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/checker/check_report.h"
#include "core/library/game.h"
#include "core/library/gamelog.h"

namespace kestrava {

enum class ModSource : uint8_t { local = 0, workshop = 1, loader = 2 };
// "local", "workshop", "loader".
const char* source_word(ModSource source);

// "local:{folder}", "workshop:{item folder}" or "loader:{name without leading
// "_" and ".", lower-cased}": stays the same while a mod is switched on and off.
using ModKey = std::string;

struct ListedMod {
  std::optional<uint64_t> workshop_id;  // Workshop mods only
  ModKey key;
  std::string id;
  std::string name;
  std::string author;
  std::string version;
  std::filesystem::path path;  // the mod's folder, or a loader ZIP file
  std::vector<std::string> items;
  std::vector<std::string> requires_;  // "requires" is a C++ keyword
  std::vector<std::string> builds;
  std::vector<Issue> issues;  // checker findings and listing warnings, by level
  std::optional<std::filesystem::path> picture;
  std::optional<GameSays> game_says;
  uint64_t bytes = 0;
  bool enabled = false;
  bool has_code = false;
  ModSource source = ModSource::local;
};

struct Shelf {
  std::vector<ListedMod> mods;          // in mod_order
  std::vector<std::string> subscribed;  // decimal item ids, ascending, each once
  std::optional<std::string> build;     // the run log's build
  std::optional<GameLog> log;
  bool loader = false;                  // the game folder holds version.dll
};

inline constexpr uint64_t kMaxZipManifestBytes = 0x100000;

Shelf list_mods(const Game& game);

// The item number of a Workshop state entry
// "appworkshop/workshopitemdetails/{n}/subscribedby" whose value is not "0".
std::optional<uint64_t> subscribed_item(std::string_view key, std::string_view value);
// Names lower-cased (full Unicode) by bytes, then keys by bytes.
bool mod_order(const ListedMod& a, const ListedMod& b);
// Sorts mods by mod_order, stable.
void sort_in_mod_order(std::vector<ListedMod>& mods);
// "loader:" and the name without leading "_" and ".", lower-cased.
ModKey loader_key(std::string_view file_name);

}  // namespace kestrava
