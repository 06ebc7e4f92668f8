/*
 * Joins an id to the game folder or profile to get its install path, and looks up which paths on
 * disk already hold that item. existing_copies collects candidates by name, for machine mods also
 * by the id their manifests declare, and keeps those that exist. Their order matters:
 * replaces_text describes only the first, while install_mod moves every one aside.
 */
#include "core/library/install_destination.h"

#include <iterator>

#include "core/base/platform.h"
#include "core/formats/manifest.h"
#include "core/formats/toml_read.h"
#include "core/formats/unpack.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// The folder an item of this part lies under; empty when the game has none.
const fs::path& base_folder(const Game& game, ModPart part) {
  // Has to agree with install_destination: existing_copies tests this folder for being empty
  // before it builds any path on it.
  return part == ModPart::loader ? game.dir : game.profile;
}

fs::path as_path(std::string_view text) { return fs::path(std::string(text)); }

bool exists_following_links(const fs::path& path) {
  return platform::file_status(path, platform::Links::follow).has_value();
}

// Entries of folder whose mod.toml declares exactly this id, in listing order.
void add_copies_declaring(const fs::path& folder, std::string_view id, std::vector<fs::path>& candidates) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be listed adds nothing.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path entry = folder / it->path().filename();
    // A manifest that is missing or does not parse gives an empty table, so its folder is passed
    // over.
    const toml::table table = load_toml_table_or_empty(entry / "mod.toml");
    const std::string* declared = toml_string(table.get("id"));
    if (!declared || *declared != id) continue;
    // mods/truck is a candidate by name and may declare "truck" as well. Listed twice, it would be
    // moved aside twice, and the second move would find nothing there.
    if (!contains_path(entry, candidates)) candidates.push_back(entry);
  }
}

}  // namespace

bool is_usable_id(std::string_view id) {
  // A backslash is an ordinary character in a POSIX path, so counting components would not catch
  // "a\b".
  if (id.empty() || id.find_first_of("/\\") != std::string_view::npos) return false;
  const auto path = safe_entry_path(id);
  return path && std::distance(path->begin(), path->end()) == 1;
}

// Only joins paths and does not check the id. Joining an absolute one drops the left side
// ("/p/mods" with "/abs" gives "/abs"), so is_usable_id has to come first.
fs::path install_destination(const Game& game, ModPart part, std::string_view id) {
  switch (part) {
    case ModPart::machine:
      return game.profile / "mods" / as_path(id);
    case ModPart::loader:
      return game.dir / "mods" / as_path(id);
    case ModPart::site:
      return game.profile / "sites" / as_path(id);
  }
  // Reached only by a value outside the enum; install_mod refuses the empty path because it has no
  // parent.
  return {};
}

std::vector<fs::path> existing_copies(const Game& game, ModPart part, std::string_view id) {
  // Without a base folder the candidates would be relative to wherever the
  // program runs; they are no copies of anything.
  if (base_folder(game, part).empty() || !is_usable_id(id)) return {};
  std::vector<fs::path> candidates;
  const std::string name(id);
  switch (part) {
    case ModPart::machine: {
      candidates.push_back(install_destination(game, part, id));
      // Counts by folder name, whatever id its manifest declares.
      candidates.push_back(game.profile / "kestrava-off" / name);
      add_copies_declaring(game.profile / "mods", id, candidates);
      add_copies_declaring(game.profile / "kestrava-off", id, candidates);
      break;
    }
    case ModPart::loader: {
      const fs::path mods = game.dir / "mods";
      // For "tool" these are tool, _tool, tool.zip and _tool.zip, tried by name without reading a
      // manifest.
      for (const std::string& file : {name, "_" + name, name + ".zip", "_" + name + ".zip"}) {
        candidates.push_back(mods / file);
      }
      break;
    }
    case ModPart::site:
      candidates.push_back(install_destination(game, part, id));
      break;
  }
  std::vector<fs::path> existing;
  for (auto& candidate : candidates) {
    if (exists_following_links(candidate)) existing.push_back(std::move(candidate));
  }
  return existing;
}

std::optional<std::string> replaces_text(const Game& game, ModPart part, std::string_view id) {
  const auto copies = existing_copies(game, part, id);
  if (copies.empty()) return std::nullopt;
  // When the first copy is a .zip file, no mod.toml can be read below it and the text falls to "an
  // older copy".
  const toml::table table = load_toml_table_or_empty(copies.front() / "mod.toml");
  const Manifest manifest = read_manifest(table, id);
  if (!manifest.version.empty()) return manifest.version;
  return std::string("an older copy");
}

}  // namespace kestrava
