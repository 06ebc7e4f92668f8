/*
 * Looks into a folder or an archive and lists the mods and maps it holds. An archive is first
 * unpacked into a temporary folder, which the Inspection then holds together with the paths that
 * lead into it. Mod folders are settled first and maps are sought only outside them, so the order
 * of the two passes matters. When neither finds anything, the same file list decides which message
 * the user gets.
 */
#include "core/library/inspect.h"

#include <algorithm>

#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/checker/check.h"
#include "core/formats/manifest.h"
#include "core/formats/toml_read.h"
#include "core/formats/unpack.h"
#include "core/library/install_destination.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// A larger .toml file is passed over as a map, without an issue in the report.
constexpr uint64_t kMaxMapFileBytes = 64ull * 1024 * 1024;

bool lies_inside_any(const fs::path& path, const std::vector<FoundMod>& found) {
  return std::any_of(found.begin(), found.end(), [&](const FoundMod& item) { return path_within(path, item.dir); });
}

std::string name_of(const fs::path& path) { return path.filename().string(); }

// The text after the last dot of the file name, exactly as written.
std::string extension_of(const fs::path& path) {
  // A name that merely starts with a dot, such as ".toml", has no extension and gives "".
  const std::string ext = path.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

// The mod folders: parents of every "mod.toml", in path order, without
// folders that lie inside one kept before them.
std::vector<fs::path> mod_folders(const std::vector<fs::path>& files) {
  std::vector<fs::path> candidates;
  for (const auto& file : files) {
    if (file.filename() == "mod.toml") candidates.push_back(file.parent_path());
  }
  // A folder has to come before those inside it, because the loop below compares only with folders
  // already kept. With pack/mod.toml and pack/extra/mod.toml, only pack remains.
  std::stable_sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    return path_order_less(a.native(), b.native());
  });
  std::vector<fs::path> kept;
  for (auto& folder : candidates) {
    const bool nested = std::any_of(kept.begin(), kept.end(), [&](const fs::path& k) { return path_within(folder, k); });
    if (!nested) kept.push_back(std::move(folder));
  }
  return kept;
}

FoundMod inspect_mod(const fs::path& folder, const fs::path& root, const std::string& base_name, const Game* game) {
  const toml::table table = load_toml_table_or_empty(folder / "mod.toml");
  // The root of an unpacked archive is a temporary folder whose name says nothing about the mod,
  // so the download's name stands in: "Big Dozer.zip" gives "big_dozer".
  const std::string folder_name = folder == root ? mod_folder_slug(base_name) : name_of(folder);
  const Manifest manifest = read_manifest(table, folder_name);
  FoundMod item;
  item.report = check_mod_folder(folder);
  item.part = manifest.is_loader_mod ? ModPart::loader : ModPart::machine;
  // A loader mod is identified by its folder name, a machine by the id in its manifest.
  item.id = item.part == ModPart::loader ? strip_off_prefix(folder_name) : mod_folder_slug(manifest.id);
  item.name = manifest.name;
  item.version = manifest.version;
  item.author = manifest.author;
  item.dir = folder;
  if (game) item.replaces = replaces_text(*game, item.part, item.id);
  return item;
}

// True for an empty text, but inspect_map never passes one: a file name with an extension also has
// a stem.
bool is_map_name(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<FoundMod> inspect_map(const fs::path& file, const Game* game) {
  const auto status = platform::file_status(file, platform::Links::follow);
  if (!status || status->size > kMaxMapFileBytes) return std::nullopt;
  auto table = load_toml_file(file, kMaxMapFileBytes);
  // The "recipe" key is what makes a .toml file a map; one without it is no error, just not a map.
  if (!table || !table->contains("recipe")) return std::nullopt;
  FoundMod item;
  item.part = ModPart::site;
  item.id = file.stem().string();
  const std::string* name = toml_string(table->get("name"));
  item.name = name ? *name : item.id;
  item.dir = file.parent_path();
  // The report covers the map's whole folder, not the .toml file alone.
  item.report.files = walk_files(item.dir).size();
  item.report.bytes = size_of_path(item.dir);
  // A badly named map is still listed, with the error in its report, so the user learns why.
  if (!is_map_name(item.id)) {
    push_issue(item.report.issues, Level::error, item.id + ".toml", "A map's name can only use a-z, 0-9 and _.");
  }
  if (game) item.replaces = replaces_text(*game, ModPart::site, item.id);
  return item;
}

UserError nothing_found(const std::vector<fs::path>& files) {
  const auto any = [&](auto test) { return std::any_of(files.begin(), files.end(), test); };
  // Asked before the archives, so a download with both a loader and inner archives gets the loader
  // message.
  if (any([](const fs::path& f) { return equal_ignoring_ascii_case(name_of(f), "version.dll"); })) {
    return user_error("This looks like a mod loader, not a mod. Use Install Mod Loader on the Game page instead.");
  }
  if (any([](const fs::path& f) {
        const std::string ext = extension_of(f);
        return ext == "7z" || ext == "zip" || ext == "rar";
      })) {
    return user_error("This download holds more archives inside it. Extract it, then add the one you want.");
  }
  return user_error("No Loam Vale mod found in here. A mod has a mod.toml file in its folder.");
}

}  // namespace

// "Big  Dozer é2!" becomes "big__dozer__2_" and then "big_dozer_2": runs of separators shrink to
// one, and none is left at either end.
std::string mod_folder_slug(std::string_view text) {
  const std::string lower = lower_text(text);
  // Every character (a UTF-8 lead byte and its continuation bytes) that is not
  // an ASCII letter or digit becomes one separator.
  std::string replaced;
  for (unsigned char c : lower) {
    if ((c & 0xC0) == 0x80) continue;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    replaced += keep ? static_cast<char>(c) : '_';
  }
  std::string joined;
  size_t start = 0;
  while (start <= replaced.size()) {
    size_t end = replaced.find('_', start);
    if (end == std::string::npos) end = replaced.size();
    // Empty pieces come from neighbouring, leading or trailing separators and are skipped.
    if (end > start) {
      if (!joined.empty()) joined += '_';
      joined.append(replaced, start, end - start);
    }
    start = end + 1;
  }
  // Text without any ASCII letter or digit, such as "!!!", still needs a usable folder name.
  if (joined.empty()) return "mod";
  // Only ASCII is left by now, so cutting at 48 bytes cannot split a character.
  return joined.substr(0, 48);
}

Result<Inspection> inspect_download(const fs::path& path, const Game* game) {
  Inspection inspection;
  fs::path root;
  std::string base_name;
  const auto status = platform::file_status(path, platform::Links::follow);
  // A path whose status cannot be read takes the archive branch too.
  if (status && status->kind == platform::FileKind::folder) {
    // "pack/" and "pack" are one folder; the root mod's folder must equal it.
    root = path;
    while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    base_name = name_of(root);
  } else {
    auto temp = make_temp_dir();
    if (!temp) return std::unexpected(temp.error());
    // shared is the sole owner until the end of this branch, so a failed unpacking gives the
    // folder up on return.
    auto shared = std::make_shared<const TempDir>(std::move(*temp));
    if (auto unpacked = unpack_archive(path, shared->path()); !unpacked) return std::unexpected(unpacked.error());
    root = shared->path();
    base_name = path.stem().string();
    // Moved only once root is set, since shared is null afterwards.
    inspection.temp = std::move(shared);
  }
  const std::vector<fs::path> files = walk_files(root);
  for (const auto& folder : mod_folders(files)) inspection.found.push_back(inspect_mod(folder, root, base_name, game));
  for (const auto& file : files) {
    // found grows during this loop and a map's dir is its whole folder, so after one map the later
    // .toml files in or below that folder are skipped as well.
    if (extension_of(file) != "toml" || lies_inside_any(file, inspection.found)) continue;
    if (auto map = inspect_map(file, game)) inspection.found.push_back(std::move(*map));
  }
  if (inspection.found.empty()) return std::unexpected(nothing_found(files));
  // Reached only when a mod or map was found; a loader on its own has already ended in the message
  // from nothing_found.
  const bool carries_loader = std::any_of(files.begin(), files.end(), [](const fs::path& f) {
    return equal_ignoring_ascii_case(name_of(f), "version.dll");
  });
  if (carries_loader) inspection.notes.push_back("This download also carries a mod loader (version.dll). That part is left out.");
  return inspection;
}

}  // namespace kestrava
