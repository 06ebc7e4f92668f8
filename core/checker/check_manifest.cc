#include "core/checker/check_manifest.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/parallel.h"
#include "core/base/text.h"
#include "core/checker/check.h"
#include "core/checker/check_machine.h"
#include "core/checker/check_sounds.h"
#include "core/checker/check_values.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestFile = "mod.toml";
constexpr int64_t kKnownFormat = 2;
constexpr uint64_t kMaxModBytes = 256ull << 20;
constexpr uint64_t kMaxManifestBytes = 64ull << 10;
constexpr size_t kMaxItems = 32;
// Below this many items, starting threads would cost more than it saves.
constexpr size_t kParallelItems = 16;
constexpr size_t kMaxModNameBytes = 64;

constexpr std::array<std::string_view, 8> kKnownKeys = {"format", "id",   "name",     "author",
                                                        "version", "item", "requires", "needs_build"};

constexpr std::array<std::string_view, 17> kReservedItemIds = {
    "dozer",  "bucket", "none",   "excavator", "loader",  "hauler", "truck",  "trailer", "grader",
    "roller", "skid_steer", "backhoe", "compactor", "blade", "forks", "ripper", "hammer"};

constexpr std::array<std::string_view, 3> kForbiddenItemFiles = {"mod.toml", "workshop.toml", ".workshop.toml"};

constexpr std::array<std::string_view, 10> kWorkFileExtensions = {"blend", "blend1", "psd", "fbx", "glb",
                                                                  "obj",   "kra",    "zip", "7z",  "rar"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

struct ManifestCheck {
  const fs::path& folder;
  const toml::table& top;
  Report& report;
  ModFolderMemo& memo;

  void error(std::string text) { push_issue_owned(report.issues, Level::error, kManifestFile, std::move(text)); }
  void warning(std::string text) { push_issue_owned(report.issues, Level::warning, kManifestFile, std::move(text)); }
};

void check_sizes(ManifestCheck& c) {
  if (c.report.bytes > kMaxModBytes)
    c.error(fill("The mod is {} MB. The game loads 256 MB at most.", c.report.bytes / 1048576));
  const fs::path manifest = c.folder / kManifestFile;
  std::optional<uint64_t> size = c.memo.walked_size(manifest);
  if (!size) {
    std::error_code ec;
    if (const uint64_t read = fs::file_size(manifest, ec); !ec) size = read;
  }
  if (size && *size > kMaxManifestBytes) c.error("Over 64 KB.");
}

void check_keys(ManifestCheck& c) {
  for (const auto& [key, value] : c.top) {
    if (!contains(kKnownKeys, key.str()))
      c.warning(fill("\"{}\" is not a key this checker knows. The game may refuse it.", key.str()));
  }
}

void check_format(ManifestCheck& c) {
  // Only a TOML integer counts: 2.0, "2" and true are no format line.
  const auto* format = c.top.get_as<int64_t>("format");
  if (!format) {
    c.error(fill("No format line. It needs format = {}.", kKnownFormat));
    return;
  }
  const int64_t value = format->get();
  if (value > kKnownFormat) {
    c.warning(fill("Uses mod format {}, newer than this checker knows.", value));
  } else if (value < kKnownFormat) {
    c.error(fill("Made for the old mod format {}. The game now reads format {}, so the author has to update it.",
                 value, kKnownFormat));
  }
}

void check_identity(ManifestCheck& c) {
  check_part_name(c.report.issues, kManifestFile, "The id", toml_str(c.top, "id"));
  const std::string name = toml_str(c.top, "name");
  if (name.empty() || name.size() > kMaxModNameBytes) c.error("name must be 1 to 64 characters long.");
  if (const toml::node* version = c.top.get("version"); version && !version->is_integer())
    c.error("version must be a whole number, like version = 3.");
}

void check_requires(ManifestCheck& c) {
  const toml::node* requires_value = c.top.get("requires");
  if (!requires_value) return;
  constexpr std::string_view kShape = "Write needed mods as [[requires]] with an id.";
  const toml::array* array = requires_value->as_array();
  if (!array) {
    c.error(std::string(kShape));
    return;
  }
  const std::string own_id = toml_str(c.top, "id");
  std::set<std::string, std::less<>> seen;
  for (const toml::node& element : *array) {
    const toml::table* row = element.as_table();
    if (!row) {
      c.error(std::string(kShape));
      continue;
    }
    const std::string id = toml_str(*row, "id");
    check_part_name(c.report.issues, kManifestFile, "[[requires]] id", id);
    if (id == own_id) c.error("The mod requires itself.");
    if (!seen.insert(id).second) c.error(fill("Requires \"{}\" twice.", id));
  }
}

bool good_item_file(std::string_view file) {
  return file.size() >= 5 && is_plain_file_name(file) && file.ends_with(".toml") &&
         !contains(kForbiddenItemFiles, ascii_lower(file));
}

// Whether the folder holds a regular file "{id}.jpg" (following links). The
// id comes from the mod: only a plain name can be a file at its top. The
// walk's own files are regular; most items of a big mod have no picture,
// and a name the folder's listing lacks is not probed.
bool has_picture(const fs::path& folder, const std::string& id, ModFolderMemo& memo) {
  const std::string picture = id + ".jpg";
  if (!is_plain_file_name(picture)) return false;
  const fs::path path = folder / picture;
  if (memo.walked_size(path)) return true;
  if (!memo.top_entries(folder).contains(picture)) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// What one [[item]] row gets on its own, apart from the duplicate-id rule,
// which needs the rows before it, and its machine file's findings, which
// every row naming that file shares.
struct RowFindings {
  std::vector<Issue> id;       // its id's own findings
  std::optional<size_t> file;  // its machine file among the mod's, for a good file
  std::vector<Issue> picture;  // for a good file
};

RowFindings judge_row(const ManifestCheck& c, const toml::table& row) {
  RowFindings found;
  const std::string id = toml_str(row, "id");
  check_part_name(found.id, kManifestFile, "Item id", id);
  if (contains(kReservedItemIds, id))
    push_issue_owned(found.id, Level::error, kManifestFile, fill("Item id \"{}\" belongs to the game. Pick another.", id));
  if (!good_item_file(toml_str(row, "file"))) return found;
  if (!has_picture(c.folder, id, c.memo))
    push_issue_owned(found.picture, Level::note, kManifestFile,
                     fill("No {}.jpg, so there is no picture of your own for it.", id));
  return found;
}

void check_items(ManifestCheck& c) {
  const std::vector<const toml::table*> rows = table_rows(c.top.get("item"));
  if (rows.empty() || rows.size() > kMaxItems)
    c.error(fill("{} [[item]] rows. A mod needs 1 to 32.", rows.size()));
  // Each machine file is read and checked once, however many rows name it:
  // a mod.toml of thousands of rows naming one big file must not parse it
  // thousands of times.
  std::vector<std::string> files;
  std::vector<std::optional<size_t>> file_of(rows.size());
  std::map<std::string, size_t, std::less<>> numbered;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string file = toml_str(*rows[i], "file");
    if (!good_item_file(file)) continue;
    const auto [at, added] = numbered.try_emplace(file, files.size());
    if (added) files.push_back(std::move(file));
    file_of[i] = at->second;
  }
  // Rows and files only read the folder, so a mod with many of them has
  // them judged on several threads, each into its own slot (the files, the
  // longest tasks, first), and the slots are merged in row order below.
  std::vector<std::vector<Issue>> machine(files.size());
  std::vector<RowFindings> judged(rows.size());
  const auto judge = [&](size_t i) {
    if (i < files.size()) {
      check_machine(c.folder, files[i], machine[i], &c.memo);
    } else {
      judged[i - files.size()] = judge_row(c, *rows[i - files.size()]);
    }
  };
  if (rows.size() >= kParallelItems) {
    run_indexed(files.size() + rows.size(), judge);
  } else {
    for (size_t i = 0; i < files.size() + rows.size(); ++i) judge(i);
  }
  std::vector<Issue>& out = c.report.issues;
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < rows.size(); ++i) {
    RowFindings& row = judged[i];
    std::move(row.id.begin(), row.id.end(), std::back_inserter(out));
    const std::string id = toml_str(*rows[i], "id");
    if (!seen.insert(id).second) c.error(fill("Item id \"{}\" is used twice.", id));
    if (!file_of[i]) {
      c.error(fill("Item \"{}\": file must be a plain name ending in .toml.", id));
      continue;
    }
    const std::vector<Issue>& shared = machine[*file_of[i]];
    out.insert(out.end(), shared.begin(), shared.end());
    std::move(row.picture.begin(), row.picture.end(), std::back_inserter(out));
  }
}

// Top-level entries by name, so the report is the same on every system. Only
// the few entries that get a finding are turned into text; a big mod has
// thousands.
void check_top_entries(ManifestCheck& c, std::vector<TopEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const TopEntry& a, const TopEntry& b) { return a.name < b.name; });
  for (const TopEntry& entry : entries) {
    if (entry.folder) {
      push_issue(c.report.issues, Level::warning, lossy_utf8(entry.name), "The game ignores folders inside a mod.");
    } else if (contains(kWorkFileExtensions, lower_extension_of_name(entry.name))) {
      push_issue(c.report.issues, Level::note, lossy_utf8(entry.name),
                 "A work file the game does not use. Leave it out to keep the download small.");
    }
  }
}

}  // namespace

// Listed once for the top-level rule and for the machine files' name lookups.
std::vector<TopEntry> list_top_entries(const fs::path& folder) {
  std::vector<TopEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    const bool is_folder = it->is_directory(kind_ec);
    entries.push_back({it->path().filename().native(), is_folder});
  }
  return entries;
}

void check_manifest(const std::filesystem::path& folder, const toml::table& manifest, Report& report,
                    ModFolderMemo* memo, std::optional<std::vector<TopEntry>> listed) {
  ModFolderMemo own_memo;
  ManifestCheck c{folder, manifest, report, memo != nullptr ? *memo : own_memo};
  check_sizes(c);
  check_keys(c);
  check_format(c);
  check_identity(c);
  check_requires(c);
  std::vector<TopEntry> top = listed ? std::move(*listed) : list_top_entries(folder);
  std::set<std::string> names;
  for (const TopEntry& entry : top) names.insert(lossy_utf8(entry.name));
  c.memo.note_top_entries(std::move(names));
  check_items(c);
  check_top_entries(c, std::move(top));
}

}  // namespace kestrava
