// What a download or folder holds: the mods and maps found in it, each
// checked, with what an install would replace.
#pragma once

#include <filesystem>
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

// Owns the temporary folder the download was unpacked into (empty for a
// folder input); the folder goes when the Inspection does.
struct Inspection {
  std::vector<FoundMod> found;
  std::vector<std::string> notes;
  TempDir temp;
};

}  // namespace kestrava
