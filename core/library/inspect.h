// What a download or folder holds: the mods and maps found in it, each
// checked, with what an install would replace.
//
// inspect_download unpacks an archive into a fresh temporary folder that the
// answered Inspection owns, finds mod folders (a "mod.toml" inside) and maps
// (a ".toml" file with a "recipe" key), and runs the mod checker on each mod.
// No state of its own; several inspections may run at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fileops.h"
#include "core/base/user_error.h"
#include "core/checker/check_report.h"
#include "core/library/game.h"

namespace kestrava {

enum class ModPart { machine, loader, site };

struct FoundMod {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::filesystem::path dir;
  Report report;
  std::optional<std::string> replaces;
  ModPart part = ModPart::machine;
};

// Shares the temporary folder the download was unpacked into (none for a
// folder input); the folder goes when the last holder does. A step that reads
// a found mod's dir after releasing the App lock (packing, installing) keeps
// a copy of the Inspection, or of temp, so a newer inspection replacing the
// slot meanwhile cannot delete the files under it.
struct Inspection {
  std::vector<FoundMod> found;
  std::vector<std::string> notes;
  std::shared_ptr<const TempDir> temp;
};

// game: with one, each item says what an install would replace; nullptr
// leaves every replaces empty.
Result<Inspection> inspect_download(const std::filesystem::path& path, const Game* game);

// Lower-cased, runs of anything but ASCII letters and digits made one "_",
// no "_" at either end, at most 48 characters; "mod" when nothing is left.
std::string mod_folder_slug(std::string_view text);

}  // namespace kestrava
