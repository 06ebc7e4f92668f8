// The manifest rules for a game-format mod: its mod.toml, its [[item]] rows
// (each handed on to the machine-file rules) and the top level of its folder.
//
// check_mod_folder calls check_manifest once per game-format mod; its issues
// follow the program-file rule's and come before the final sort. It appends issues to the
// report and reads the report's byte count; it never fails and only reads.
// No state; thread-safe.
#pragma once

#include <filesystem>

#include <toml++/toml.h>

#include "core/checker/check_report.h"

namespace kestrava {

class ModFolderMemo;

// folder: the mod folder; manifest: the parsed top-level table of its mod.toml.
// memo: shared with the caller, which learns from it how the machine files
// begin; without it the check keeps one of its own.
void check_manifest(const std::filesystem::path& folder, const toml::table& manifest, Report& report,
                    ModFolderMemo* memo = nullptr);

}  // namespace kestrava
