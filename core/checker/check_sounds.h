// The files a machine file names: scripts, model files and sounds. Each must
// be a plain name of a file at the top of the mod folder with exactly those
// capitals, under its kind's size limit; meshes must be packed and sounds
// mono 16-bit PCM WAV.
//
// Reads the mod folder only (a sound whole, a mesh's first 4 bytes). The WAV
// walk works in 64-bit offsets and never reads past the file's bytes,
// whatever sizes its chunks declare. Stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/checker/check_report.h"

namespace kestrava {

// Adds every string inside value (to any depth) whose lower-cased text ends
// in ".wav".
void collect_wav_names(const toml::node& value, std::set<std::string>& names);
// The little-endian 16-bit number at chunk + 8 + field; the caller ensures
// the bytes reach that far.
uint16_t wav_u16(std::string_view bytes, uint64_t chunk, uint64_t field);
// The next entry's name of a folder listing (not valid Unicode: U+FFFD in
// its place); entries that cannot be read are skipped. Nothing at the end or
// when the listing fails.
std::optional<std::string> next_entry_name(std::filesystem::directory_iterator& listing);
// The WAV rules over a sound's bytes; issues carry `file`.
void check_wav_bytes(std::string_view bytes, std::string_view file, std::vector<Issue>& issues);

// What the machine files of one mod check learn once and share: the names
// at the top of the mod folder and what each named file's own bytes say
// (size, mesh mark, sound format). A mod may hold thousands of machine files
// naming the same few hundred files, so listing the folder or reading a file
// once per machine file grows with their product. One per check of a
// folder; its machine files may be checked on several threads at once.
class ModFolderMemo {
 public:
  // The names at the top of folder (the same folder on every call), listed
  // on the first call.
  const std::set<std::string>& top_entries(const std::filesystem::path& folder);
  // The findings of the named file: find() on the first call for the name,
  // the same findings again after.
  std::vector<Issue> file_findings(const std::string& name, const std::function<std::vector<Issue>()>& find);

 private:
  std::mutex mutex_;
  std::optional<std::set<std::string>> top_entries_;
  std::map<std::string, std::vector<Issue>, std::less<>> files_;
};

// The last step of the machine rules: every referenced file and sound of
// the machine file `file`, with its issues. memo: shared by the machine
// files of one check; without it the folder is listed afresh.
void check_machine_files(const std::filesystem::path& mod_folder, std::string_view file, const toml::table& table,
                         std::vector<Issue>& issues, ModFolderMemo* memo = nullptr);

}  // namespace kestrava
