#include "core/library/switch.h"

#include "core/base/file_read.h"
#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/checker/check.h"
#include "core/formats/manifest.h"
#include "core/formats/toml_edit.h"
#include "core/formats/toml_read.h"
#include "core/library/journal.h"
#include "core/library/switch_list.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

bool exists_no_error(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return !ec;
}

// Where the game keeps the switch list; without a profile there is none, and
// a relative name must never reach the working folder.
Result<fs::path> settings_file(const Game& game) {
  if (game.profile.empty()) return fail("Loam Vale has no settings file yet. Start the game once, then try again.");
  return game.profile / "settings.machine.toml";
}

// After a loader folder is switched on, its own "enabled" = false would still
// keep it off in the loader.
Result<void> turn_on_loader_manifest(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  const fs::path manifest = folder / "mod.toml";
  if (!fs::is_regular_file(manifest, ec)) return {};
  auto text = read_file_bytes(manifest);
  if (!text) return std::unexpected(text.error());
  auto document = TomlDocument::parse(std::move(*text));
  if (!document) return {};
  const auto flag = toml_bool(document->get("enabled"));
  if (!flag || *flag) return {};
  if (auto set = document->set_value("enabled", true); !set) return std::unexpected(set.error());
  return write_atomic(manifest, document->render());
}

Result<void> switch_loader_mod(const ListedMod& mod, bool on) {
  const std::string name = file_name_text(mod.path);
  const std::string stripped = strip_off_prefix(name);
  const std::string target_name = on ? stripped : "_" + stripped;
  fs::path now = mod.path;
  if (target_name != name) {
    const fs::path target = mod.path.parent_path() / target_name;
    if (exists_no_error(target)) {
      return fail("There is already another copy of " + mod.name + ". Remove one of them first.");
    }
    if (auto moved = move_path(mod.path, target); !moved) return std::unexpected(moved.error());
    now = target;
  }
  if (on) return turn_on_loader_manifest(now);
  return {};
}

Result<void> switch_local_mod(const Game& game, const ListedMod& mod, bool on) {
  const auto settings = settings_file(game);
  if (!settings) return std::unexpected(settings.error());
  if (on && read_mod_off(*settings).contains(mod.id)) {
    if (auto written = write_mod_off(*settings, mod.id, false); !written) return std::unexpected(written.error());
  }
  const fs::path off_folder = game.profile / "kestrava-off";
  const bool is_off_now = path_within(mod.path, off_folder);
  if (on != is_off_now) return {};
  const fs::path target = (on ? game.profile / "mods" : off_folder) / mod.path.filename();
  if (exists_no_error(target)) {
    return fail("There is already a copy of " + mod.name + " in the other folder. Remove one of them first.");
  }
  return move_path(mod.path, target);
}

}  // namespace

Result<ListedMod> find_mod(const Game& game, std::string_view key) {
  Shelf shelf = list_mods(game);
  for (auto& mod : shelf.mods) {
    if (mod.key == key) return std::move(mod);
  }
  return fail("That mod is no longer there. Refresh the list.");
}

Result<void> set_mod_enabled(const Game& game, const ListedMod& mod, bool on) {
  switch (mod.source) {
    case ModSource::workshop: {
      const auto settings = settings_file(game);
      if (!settings) return std::unexpected(settings.error());
      return write_mod_off(*settings, mod.id, !on);
    }
    case ModSource::loader:
      return switch_loader_mod(mod, on);
    case ModSource::local:
      return switch_local_mod(game, mod, on);
  }
  return {};
}

namespace {
// File systems take names of at most 255 bytes: a longer mod name is cut, at
// a character boundary, so that "{stamp}-{name}" still fits.
std::string removed_name_part(std::string name) {
  constexpr size_t kNameMax = 255;
  const size_t room = kNameMax - file_stamp().size() - 1;
  if (name.size() <= room) return name;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}
}  // namespace

Result<fs::path> uninstall_mod(const fs::path& data_folder, const ListedMod& mod) {
  if (mod.source == ModSource::workshop) return fail("Steam looks after Workshop mods. Unsubscribe to remove it.");
  const std::string name = removed_name_part(file_name_text(mod.path));
  const fs::path target = fresh_stamped_path(data_folder / "removed", "", "-" + name);
  // Across file systems the move copies; the journal lets the next start
  // finish or undo a copy cut off, so the mod is never half in both places.
  if (auto moved = move_recorded(data_folder, "uninstall", mod.path, target); !moved) return std::unexpected(moved.error());
  return target;
}

}  // namespace kestrava
