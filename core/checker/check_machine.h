// The rules of one machine file: its top-level tables and their shapes, the
// names of its parts, the tree of bodies and joints, state slots, the
// pointers between rows, the tables that need or exclude one another, and
// then the files and sounds it names (core/checker/check_sounds.h).
//
// Issues come out in a fixed order that reports rely on. Every issue is an
// error with the machine file's name as `file`, except the unknown-table and
// first-body-origin warnings and the findings about referenced files.
// Reads the mod folder only; stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/checker/check_report.h"
#include "core/checker/check_sounds.h"

namespace kestrava {

struct KnownTable {
  std::string_view name;
  bool is_array = false;  // [[name]] rows rather than one [name] table
  uint32_t max_rows = 0;  // 0: no limit; 1 for every single table
};

// The 50 top-level tables a machine file may hold, in the game's order.
const std::vector<KnownTable>& known_tables();
const KnownTable* find_known_table(std::string_view name);

// Reads the mod folder's file of that name and appends its issues; a file
// that cannot be read or parsed adds only that one issue.
// memo: shared by the machine files of one check (core/checker/check_sounds.h).
void check_machine(const std::filesystem::path& mod_folder, std::string_view file, std::vector<Issue>& issues,
                   ModFolderMemo* memo = nullptr);
// The same rules over a table already parsed.
void check_machine_table(const std::filesystem::path& mod_folder, std::string_view file, const toml::table& table,
                         std::vector<Issue>& issues, ModFolderMemo* memo = nullptr);

}  // namespace kestrava
