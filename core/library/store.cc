#include "core/library/store.h"

#include <zip.h>

#include <algorithm>
#include <set>

#include "core/base/file_read.h"
#include "core/base/fileops.h"
#include "core/base/parallel.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/checker/check.h"
#include "core/formats/keyvalues.h"
#include "core/formats/manifest.h"
#include "core/formats/toml_read.h"
#include "core/library/mod_warnings.h"
#include "core/library/switch_list.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// What one source folder is and how its mods are keyed.
struct SourceFolder {
  fs::path folder;
  ModSource source;
  bool switched_off_folder;  // the profile's kestrava-off folder
};

// The direct entries of a folder in path order; nothing when it cannot be listed.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  if (folder.empty()) return entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return path_order_less(a.native(), b.native()); });
  return entries;
}

// The subscribed item numbers of the Workshop state file, or nothing when the
// file cannot be read or is past the reader's bounds (which is not the same
// as an empty set).
std::optional<std::set<uint64_t>> read_subscribed(const fs::path& workshop) {
  if (workshop.empty()) return std::nullopt;
  const fs::path steamapps_workshop = workshop.parent_path().parent_path();
  // A relative stub of the Workshop path must not resolve against the working folder.
  if (steamapps_workshop.empty()) return std::nullopt;
  const auto text = read_file_bytes(steamapps_workshop / ("appworkshop_" + std::to_string(kSteamAppId) + ".acf"));
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const auto values = parse_key_values(*text);
  if (!values) return std::nullopt;
  std::set<uint64_t> items;
  for (const auto& [key, value] : *values) {
    if (const auto item = subscribed_item(key, value)) items.insert(*item);
  }
  return items;
}

bool enabled_not_false(const toml::table& table) {
  const auto flag = toml_bool(table.get("enabled"));
  return !(flag && !*flag);
}

void fill_from_manifest(ListedMod& mod, const Manifest& manifest, std::string_view fallback_id) {
  mod.id = manifest.id.empty() ? std::string(fallback_id) : manifest.id;
  mod.name = manifest.name;
  mod.author = manifest.author;
  mod.version = manifest.version;
  for (const auto& item : manifest.items) mod.items.push_back(item.id);
  for (const auto& need : manifest.requirements) mod.requires_.push_back(need.id);
  mod.builds = manifest.game;
}

// The first "{item id}.jpg" of the mod folder that is a regular file. Item
// ids come from the mod's own file, so only plain names are looked up.
std::optional<fs::path> find_picture(const fs::path& folder, const Manifest& manifest) {
  for (const auto& item : manifest.items) {
    const std::string file = item.id + ".jpg";
    if (item.id.empty() || !is_plain_file_name(file)) continue;
    std::error_code ec;
    const fs::path candidate = folder / file;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

ListedMod read_folder_mod(const fs::path& path, const SourceFolder& source, const std::set<std::string>& mod_off) {
  ListedMod mod;
  const std::string name = file_name_text(path);
  // The checker parses mod.toml the way the listing reads it (the same
  // bounded read, byte-order marks and parser), so it is parsed once.
  std::optional<toml::table> parsed;
  Report report = check_mod_folder(path, parsed);
  mod.issues = std::move(report.issues);
  mod.bytes = report.bytes;
  mod.has_code = report.has_code;

  const toml::table table = parsed ? std::move(*parsed) : toml::table{};
  const Manifest manifest = read_manifest(table, name);
  fill_from_manifest(mod, manifest, name);
  mod.picture = find_picture(path, manifest);
  mod.path = path;
  mod.source = source.source;
  switch (source.source) {
    case ModSource::local:
      mod.key = "local:" + name;
      mod.enabled = !source.switched_off_folder && !mod_off.contains(mod.id);
      break;
    case ModSource::workshop:
      mod.key = "workshop:" + name;
      mod.workshop_id = parse_decimal_u64(name);
      mod.enabled = !mod_off.contains(mod.id);
      break;
    case ModSource::loader:
      mod.key = loader_key(name);
      mod.enabled = !has_off_prefix(name) && enabled_not_false(table);
      break;
  }
  return mod;
}

std::string file_stem_text(const fs::path& path) { return lossy_utf8(path.stem().native()); }

// The first limit bytes of one ZIP entry (all of a shorter one); nullopt
// when the entry cannot be read.
std::optional<std::string> read_zip_entry(zip_t* archive, zip_uint64_t index, uint64_t limit) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) return std::nullopt;
  std::string out;
  char buffer[16384];
  bool failed = false;
  while (out.size() < limit) {
    const uint64_t want = std::min<uint64_t>(sizeof buffer, limit - out.size());
    const zip_int64_t n = zip_fread(file, buffer, want);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  zip_fclose(file);
  if (failed) return std::nullopt;
  return out;
}

std::optional<ListedMod> read_zip_mod(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return std::nullopt;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::optional<zip_uint64_t> chosen;
  std::string chosen_name;
  size_t chosen_depth = 0;
  bool has_code = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    std::string name = raw;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (lower_text(name).ends_with(".dll")) has_code = true;
    if (name != "mod.toml" && !name.ends_with("/mod.toml")) continue;
    const size_t depth = static_cast<size_t>(std::count(name.begin(), name.end(), '/'));
    if (!chosen || depth < chosen_depth) {
      chosen = static_cast<zip_uint64_t>(i);
      chosen_name = std::move(name);
      chosen_depth = depth;
    }
  }
  // Read by index: a name written with backslashes would not be found again
  // by its cleaned-up form, and the manifest would be lost.
  std::string text;
  if (chosen) {
    if (auto content = read_zip_entry(archive, *chosen, kMaxZipManifestBytes); content && is_valid_utf8(*content)) {
      text = std::move(*content);
    }
  }
  zip_close(archive);

  toml::table table;
  if (auto parsed = parse_toml(text)) table = std::move(*parsed);
  const std::string file_name = file_name_text(path);
  const std::string stem = file_stem_text(path);
  std::string folder_name;
  if (chosen_depth > 0) {
    const std::string_view dir = std::string_view(chosen_name).substr(0, chosen_name.size() - 9);  // "/mod.toml"
    folder_name = std::string(dir.substr(dir.rfind('/') == std::string_view::npos ? 0 : dir.rfind('/') + 1));
  } else {
    folder_name = strip_off_prefix(stem);
  }
  const Manifest manifest = read_manifest(table, folder_name);

  ListedMod mod;
  fill_from_manifest(mod, manifest, stem);
  mod.path = path;
  mod.source = ModSource::loader;
  mod.key = loader_key(file_name);
  mod.enabled = !has_off_prefix(stem) && enabled_not_false(table);
  mod.bytes = size_of_path(path);
  mod.has_code = has_code;
  return mod;
}

}  // namespace

const char* source_word(ModSource source) {
  switch (source) {
    case ModSource::local: return "local";
    case ModSource::workshop: return "workshop";
    case ModSource::loader: return "loader";
  }
  return "local";
}

ModKey loader_key(std::string_view file_name) { return "loader:" + lower_text(strip_off_prefix(file_name)); }

std::optional<uint64_t> subscribed_item(std::string_view key, std::string_view value) {
  if (value == "0") return std::nullopt;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t slash = key.find('/', start);
    pieces.push_back(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() != 4 || pieces[0] != "appworkshop" || pieces[1] != "workshopitemdetails" ||
      pieces[3] != "subscribedby") {
    return std::nullopt;
  }
  return parse_decimal_u64(pieces[2]);
}

bool mod_order(const ListedMod& a, const ListedMod& b) {
  const std::string name_a = lower_text(a.name);
  const std::string name_b = lower_text(b.name);
  if (name_a != name_b) return name_a < name_b;
  return a.key < b.key;
}

void sort_in_mod_order(std::vector<ListedMod>& mods) {
  // mod_order's result with each name lower-cased once, not once per
  // comparison: full Unicode lower-casing is the costly part of a sort.
  struct Sorted {
    std::string name;
    size_t index;
  };
  std::vector<Sorted> order;
  order.reserve(mods.size());
  for (size_t i = 0; i < mods.size(); ++i) order.push_back({lower_text(mods[i].name), i});
  std::stable_sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.name != b.name) return a.name < b.name;
    return mods[a.index].key < mods[b.index].key;
  });
  std::vector<ListedMod> sorted;
  sorted.reserve(mods.size());
  for (const Sorted& s : order) sorted.push_back(std::move(mods[s.index]));
  mods = std::move(sorted);
}

Shelf list_mods(const Game& game) {
  Shelf shelf;
  const bool has_profile = !game.profile.empty();
  // Without a profile its sources are skipped: nothing may resolve against
  // the working folder.
  const std::set<std::string> mod_off =
      has_profile ? read_mod_off(game.profile / "settings.machine.toml") : std::set<std::string>{};
  shelf.log = read_game_log(game.profile);
  if (shelf.log) shelf.build = shelf.log->build;
  const auto subscribed = read_subscribed(game.workshop);
  if (subscribed) {
    for (const uint64_t item : *subscribed) shelf.subscribed.push_back(std::to_string(item));
  }

  std::vector<SourceFolder> sources;
  if (has_profile) {
    sources.push_back({game.profile / "mods", ModSource::local, false});
    sources.push_back({game.profile / "kestrava-off", ModSource::local, true});
  }
  sources.push_back({game.workshop, ModSource::workshop, false});
  sources.push_back({game.dir.empty() ? fs::path() : game.dir / "mods", ModSource::loader, false});

  // The mods are found in source and path order, then read and checked on
  // several threads, each into its own slot, and kept in that order.
  // Which entries are mods is probed on those threads too: two stats per
  // entry of a big profile add up.
  struct Found {
    fs::path entry;
    const SourceFolder* source;
  };
  std::vector<Found> found;
  for (const auto& source : sources) {
    for (auto& entry : sorted_entries(source.folder)) found.push_back({std::move(entry), &source});
  }
  std::vector<std::optional<ListedMod>> read(found.size());
  run_indexed(found.size(), [&](size_t i) {
    const Found& f = found[i];
    std::error_code ec;
    if (fs::is_directory(f.entry, ec)) {
      if (fs::is_regular_file(f.entry / "mod.toml", ec)) read[i] = read_folder_mod(f.entry, *f.source, mod_off);
    } else if (f.source->source == ModSource::loader && lower_extension(f.entry) == "zip") {
      read[i] = read_zip_mod(f.entry);
    }
  });
  for (auto& mod : read) {
    if (!mod) continue;
    if (mod->source == ModSource::workshop && subscribed && mod->workshop_id &&
        !subscribed->contains(*mod->workshop_id)) {
      continue;
    }
    shelf.mods.push_back(std::move(*mod));
  }

  for (auto& mod : shelf.mods) {
    if (mod.source == ModSource::loader || !shelf.log) continue;
    const auto& said = shelf.log->mods;
    auto it = said.find(mod.id);
    if (it == said.end()) it = said.find(file_name_text(mod.path));
    if (it != said.end()) mod.game_says = it->second;
  }

  std::error_code ec;
  shelf.loader = !game.dir.empty() && fs::is_regular_file(game.dir / "version.dll", ec);
  add_listing_warnings(shelf.mods, shelf.build, shelf.loader);
  sort_in_mod_order(shelf.mods);
  return shelf;
}

}  // namespace kestrava
