#include "core/checker/check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "core/base/fileops.h"
#include "core/base/parallel.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/checker/check_manifest.h"
#include "core/checker/check_sounds.h"
#include "core/formats/manifest.h"
#include "core/formats/toml_read.h"

namespace kestrava {

Report check_mod_folder_at_depth(const std::filesystem::path& folder, int depth,
                                 std::optional<toml::table>* manifest_table = nullptr);

namespace {

// Official sub-mods nest rarely; the bound keeps a link loop or a hostile
// tree from recursing without end even where links are not involved.
constexpr int kMaxOfficialDepth = 8;

// Below this many files, starting threads would cost more than it saves.
constexpr size_t kParallelFiles = 256;
// A mod.toml this big holds hundreds of item rows (a game-format mod needs
// at most 32, a loader mod a few keys).
constexpr uint64_t kParallelManifestBytes = 16 * 1024;

constexpr std::array<std::string_view, 17> kProgramExtensions = {
    "dll", "exe", "bat", "cmd", "ps1", "vbs", "js", "msi", "scr",
    "com", "lnk", "jar", "py", "sh", "reg", "hta", "asi"};

bool starts_with_mz(const fs::path& path) {
  const auto head = platform::read_regular_file(path, 2);
  return head && head->bytes == "MZ";
}

std::string relative_text(const fs::path& path, const fs::path& folder) {
  return lossy_utf8(path.lexically_relative(folder).string());
}

bool is_kind(const fs::path& path, platform::Links links, platform::FileKind kind) {
  const auto status = platform::file_status(path, links);
  return status && status->kind == kind;
}

uint64_t file_size_or_zero(const fs::path& path) {
  const auto status = platform::file_status(path, platform::Links::follow);
  return status ? status->size : 0;
}

bool is_regular_following_links(const fs::path& path) {
  return is_kind(path, platform::Links::follow, platform::FileKind::regular);
}

bool is_folder_following_links(const fs::path& path) {
  return is_kind(path, platform::Links::follow, platform::FileKind::folder);
}

bool is_link(const fs::path& path) { return is_kind(path, platform::Links::keep, platform::FileKind::link); }

// A "needs" path may only name a file inside the mod: an absolute path, a
// drive or stream (":"), a climb out with "..", or a NUL (which C calls would
// cut short) counts as missing without anything being probed.
bool is_contained_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return false;
      start = i + 1;
    }
  }
  return true;
}

bool is_hex_build(std::string_view build) {
  if (build.size() < 7) return false;
  return std::all_of(build.begin(), build.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool non_empty_string(const toml::table& table, std::string_view key) {
  const std::string* text = toml_string(table.get(key));
  return text != nullptr && !text->empty();
}

// Entries of the mod's "official" folder that hold a mod.toml, by name.
// Links are never followed, so a link back to an enclosing folder is no loop.
std::vector<fs::path> official_sub_mods(const fs::path& folder) {
  std::vector<fs::path> found;
  const fs::path official = folder / "official";
  if (is_link(official)) return found;
  std::error_code ec;
  fs::directory_iterator it(official, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    if (!is_kind(entry, platform::Links::keep, platform::FileKind::folder)) continue;
    if (is_regular_following_links(entry / "mod.toml")) found.push_back(entry);
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return found;
}

void check_loader_rules(const fs::path& folder, const toml::table& table, const Manifest& manifest,
                        Report& report, int depth) {
  const fs::path override_folder = folder / "override";
  const fs::path base = is_folder_following_links(override_folder) ? override_folder : folder;
  if (const toml::array* needs = table.get_as<toml::array>("needs")) {
    for (const toml::node& element : *needs) {
      const std::string* needed = toml_string(&element);
      if (needed == nullptr) continue;
      // Mods are written for Windows, where "\" separates folders too.
      std::string relative = *needed;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      if (!is_contained_relative_path(relative) || !is_regular_following_links(base / relative))
        push_issue_owned(report.issues, Level::error, "mod.toml",
                         "Needs the file " + *needed + ", which is not in the mod.");
    }
  }
  if (const toml::array* edits = table.get_as<toml::array>("site_edit")) {
    int number = 0;
    for (const toml::node& element : *edits) {
      const toml::table* row = element.as_table();
      if (row == nullptr) continue;
      ++number;
      if (!non_empty_string(*row, "file"))
        push_issue_owned(report.issues, Level::error, "mod.toml",
                         "[[site_edit]] #" + std::to_string(number) + " names no file.");
      if (!non_empty_string(*row, "find") && !non_empty_string(*row, "append"))
        push_issue_owned(report.issues, Level::error, "mod.toml",
                         "[[site_edit]] #" + std::to_string(number) + " needs find or append.");
    }
  }
  for (const std::string& build : manifest.game) {
    if (!is_hex_build(build))
      push_issue_owned(report.issues, Level::error, "mod.toml",
                       "game = \"" + build + "\" is not a build id of at least 7 digits.");
  }
  if (depth >= kMaxOfficialDepth) return;
  for (const fs::path& sub : official_sub_mods(folder)) {
    Report sub_report = check_mod_folder_at_depth(sub, depth + 1);
    const std::string prefix = "official/" + file_name_text(sub) + "/";
    for (Issue& issue : sub_report.issues)
      push_issue_owned(report.issues, issue.level, prefix + issue.file, std::move(issue.text));
  }
}

// walk_files' answer, and the entries at the top of the folder for the
// manifest rules from the same listing: a big mod's top folder is its
// biggest, and it is listed once. Below the top the walk is walk_files'.
struct ModFolderWalk {
  std::vector<fs::path> files;
  std::vector<TopEntry> top;
};

ModFolderWalk walk_mod_folder(const fs::path& folder) {
  ModFolderWalk walk;
  if (folder.empty()) return walk;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return walk;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    walk.top.push_back({it->path().filename().native(), it->is_directory(kind_ec)});
    // As walk_files judges an entry: by its own kind, links skipped, regular
    // files only.
    std::error_code sec;
    if (it->is_symlink(sec) || sec) continue;
    if (it->is_directory(sec)) {
      std::vector<fs::path> below = walk_files(it->path());
      std::move(below.begin(), below.end(), std::back_inserter(walk.files));
    } else if (!sec && it->is_regular_file(sec)) {
      walk.files.push_back(it->path());
    }
  }
  std::sort(walk.files.begin(), walk.files.end(),
            [](const fs::path& x, const fs::path& y) { return path_order_less(x.native(), y.native()); });
  return walk;
}

}  // namespace

std::optional<toml::table> read_toml_file(const fs::path& path, std::vector<Issue>& issues,
                                          std::optional<std::string>* head) {
  auto table = load_toml_file(path, kMaxTomlFileBytes, head);
  if (!table) {
    push_issue_owned(issues, Level::error, file_name_text(path), toml_file_error_text(table.error()));
    return std::nullopt;
  }
  return std::move(*table);
}

bool is_program_extension(std::string_view lower_ext) {
  return std::find(kProgramExtensions.begin(), kProgramExtensions.end(), lower_ext) != kProgramExtensions.end();
}

// Runs probe(i) for every file, on several threads for a big mod.
void probe_files(size_t count, const std::function<void(size_t)>& probe) {
  if (count >= kParallelFiles) {
    run_indexed(count, probe);
  } else {
    for (size_t i = 0; i < count; ++i) probe(i);
  }
}

Report check_mod_folder_at_depth(const fs::path& folder, int depth, std::optional<toml::table>* manifest_table) {
  Report report;
  const fs::path manifest_path = folder / "mod.toml";
  std::optional<std::string> manifest_head;
  std::optional<toml::table> table;
  bool manifest_read = false;
  const auto read_manifest_file = [&] {
    table = read_toml_file(manifest_path, report.issues, &manifest_head);
    manifest_read = true;
  };
  // A mod.toml of hundreds of item rows takes as long to parse as the
  // folder of their files takes to walk: then both run at once.
  ModFolderWalk walk;
  if (file_size_or_zero(manifest_path) >= kParallelManifestBytes) {
    run_indexed(2, [&](size_t i) {
      if (i == 0) {
        walk = walk_mod_folder(folder);
      } else {
        read_manifest_file();
      }
    });
  } else {
    walk = walk_mod_folder(folder);
  }
  const std::vector<fs::path>& files = walk.files;
  report.files = files.size();
  std::vector<uint64_t> sizes(files.size(), 0);
  std::vector<char> sized(files.size(), 0);
  const auto size_file = [&](size_t i) {
    const auto status = platform::file_status(files[i], platform::Links::follow);
    if (!status) return;
    sizes[i] = status->size;
    sized[i] = true;
  };
  // Otherwise a big mod's mod.toml is parsed while its files are sized,
  // handed out first as the longest task.
  if (files.size() >= kParallelFiles) {
    run_indexed(files.size() + 1, [&](size_t i) {
      if (i == 0) {
        if (!manifest_read) read_manifest_file();
      } else {
        size_file(i - 1);
      }
    });
  } else {
    for (size_t i = 0; i < files.size(); ++i) size_file(i);
    if (!manifest_read) read_manifest_file();
  }
  for (const uint64_t size : sizes) report.bytes += size;
  if (!table) return report;
  const Manifest manifest = read_manifest(*table, file_name_text(folder));
  // A game-format mod's rules run first, into a report of their own: they
  // read every machine file whole, and the program mark of those files is
  // then taken from the bytes read instead of opening each one again; the
  // sizes they test are the walk's. Their issues still follow the
  // program-file rule's.
  ModFolderMemo memo;
  if (manifest_head) memo.note_head(manifest_path, std::move(*manifest_head));
  Report rules;
  if (!manifest.is_loader_mod) {
    std::unordered_map<std::string, uint64_t> walked;
    walked.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      if (sized[i]) walked.emplace(files[i].native(), sizes[i]);
    }
    memo.note_sizes(std::move(walked));
    rules.bytes = report.bytes;
    check_manifest(folder, *table, rules, &memo, std::move(walk.top));
  }
  std::vector<char> programs(files.size(), 0);
  probe_files(files.size(), [&](size_t i) {
    if (is_program_extension(lower_extension(files[i]))) {
      programs[i] = true;
    } else if (const std::string* head = memo.head_of(files[i])) {
      programs[i] = *head == "MZ";
    } else {
      programs[i] = starts_with_mz(files[i]);
    }
  });
  for (size_t i = 0; i < files.size(); ++i) {
    if (!programs[i]) continue;
    const fs::path& file = files[i];
    const std::string ext = lower_extension(file);
    report.has_code = true;
    const std::string where = relative_text(file, folder);
    if (!manifest.is_loader_mod)
      push_issue(report.issues, Level::warning, where,
                 "The game's mod format has no use for programs. This file should not be here.");
    else if (ext == "dll")
      push_issue(report.issues, Level::note, where,
                 "Runs its own code on your PC. Only use it if you trust who made it.");
    else
      push_issue(report.issues, Level::warning, where,
                 "A program or script the Mod Loader does not need. Be careful with this one.");
  }
  if (manifest.is_loader_mod)
    check_loader_rules(folder, *table, manifest, report, depth);
  else
    std::move(rules.issues.begin(), rules.issues.end(), std::back_inserter(report.issues));
  sort_issues(report.issues);
  if (manifest_table != nullptr) *manifest_table = std::move(table);
  return report;
}

Report check_mod_folder(const fs::path& folder) { return check_mod_folder_at_depth(folder, 0); }

Report check_mod_folder(const fs::path& folder, std::optional<toml::table>& manifest_table) {
  manifest_table.reset();
  return check_mod_folder_at_depth(folder, 0, &manifest_table);
}

}  // namespace kestrava
