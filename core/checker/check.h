// The mod folder check: the one entry of the checker, and the small operations
// its rule sets share.
//
// check_mod_folder only reads and never fails: every problem becomes an issue
// of the report. Game-format mods are handed to check_manifest
// (core/checker/check_manifest.h); loader mods get the loader rules here; both get
// the program-file rule. Official sub-mods of a loader mod are checked
// recursively without following links and to a bounded depth.
// No state; several checks may run at once on different threads. A mod of
// many items has its machine files checked on several threads, merged in
// row order, so the report is the same as one thread's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/checker/check_report.h"

namespace kestrava {

Report check_mod_folder(const std::filesystem::path& folder);
// The same check, also answering the mod.toml table it parsed (nothing when
// it could not be read or parsed), for callers that read the manifest too.
Report check_mod_folder(const std::filesystem::path& folder, std::optional<toml::table>& manifest_table);

// Reads and parses a TOML file of the mod (size-bounded, leading byte-order
// marks removed). On failure adds one error issue whose file is the path's
// last component and answers nothing.
// head: as for load_toml_file (core/formats/toml_read.h).
std::optional<toml::table> read_toml_file(const std::filesystem::path& path, std::vector<Issue>& issues,
                                          std::optional<std::string>* head = nullptr);

// Whether a lower-cased extension marks a program file by itself.
bool is_program_extension(std::string_view lower_ext);

}  // namespace kestrava
