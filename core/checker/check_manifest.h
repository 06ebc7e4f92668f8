// The manifest rules for a game-format mod: its mod.toml, its [[item]] rows
// (each handed on to the machine-file rules) and the top level of its folder.
//
// check_mod_folder calls check_manifest once per game-format mod, after the
// program-file rule and before the final sort. It appends issues to the
// report and reads the report's byte count; it never fails and only reads.
// No state; thread-safe.
#pragma once

#include <filesystem>

#include <toml++/toml.h>

#include "core/checker/check_report.h"

namespace kestrava {

// folder: the mod folder; manifest: the parsed top-level table of its mod.toml.
void check_manifest(const std::filesystem::path& folder, const toml::table& manifest, Report& report);

}  // namespace kestrava
