// The manifest rules for a game-format mod: its mod.toml, its [[item]] rows
// (each handed on to the machine-file rules) and the top level of its folder.
//
// check_mod_folder calls check_manifest once per game-format mod; its issues
// follow the program-file rule's and come before the final sort. It appends issues to the
// report and reads the report's byte count; it never fails and only reads.
// No state; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "core/checker/check_report.h"

namespace kestrava {

class ModFolderMemo;

// One entry at the top of a mod folder, as the top-level rule sees it.
struct TopEntry {
  std::string name;
  bool folder;  // from the listing unless it is a link, which is followed
};

// The entries at the top of folder in listing order; none when it cannot be
// listed. Only reads.
std::vector<TopEntry> list_top_entries(const std::filesystem::path& folder);

// folder: the mod folder; manifest: the parsed top-level table of its mod.toml.
// memo: shared with the caller, which learns from it how the machine files
// begin; without it the check keeps one of its own. top: the folder's
// list_top_entries when the caller already made it, else it is listed here.
void check_manifest(const std::filesystem::path& folder, const toml::table& manifest, Report& report,
                    ModFolderMemo* memo = nullptr, std::optional<std::vector<TopEntry>> top = std::nullopt);

}  // namespace kestrava
