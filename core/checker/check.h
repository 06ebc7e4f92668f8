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

// Reads and parses a TOML file of the mod (size-bounded, leading byte-order
// marks removed). On failure adds one error issue whose file is the path's
// last component and answers nothing.
std::optional<toml::table> read_toml_file(const std::filesystem::path& path, std::vector<Issue>& issues);

// The path's last component as text (invalid sequences become U+FFFD), or ""
// when it has none.
std::string file_name_text(const std::filesystem::path& path);
// Lower-cased text after the last "." of the last component; "" when there is
// none (no ".", only a leading ".", or "..").
std::string lower_extension(const std::filesystem::path& path);
// A plain file name from a mod's own files: not empty, not "..", and without
// "/", "\", ":" or a NUL character.
bool is_plain_file_name(std::string_view name);
// Whether a lower-cased extension marks a program file by itself.
bool is_program_extension(std::string_view lower_ext);

}  // namespace kestrava
