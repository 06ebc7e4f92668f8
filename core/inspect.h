// What a download or folder holds: the mods and maps found in it, each
// checked, with what an install would replace.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/check_report.h"
#include "core/fileops.h"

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

}  // namespace kestrava
