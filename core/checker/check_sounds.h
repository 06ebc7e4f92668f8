// The files a machine file names: scripts, model files and sounds. Each must
// be a plain name of a file at the top of the mod folder with exactly those
// capitals, under its kind's size limit; meshes must be packed and sounds
// mono 16-bit PCM WAV.
//
// Reads the mod folder only (a sound's chunk headers, a mesh's first 4 bytes). The WAV
// walk works in 64-bit offsets and never reads past the file's bytes,
// whatever sizes its chunks declare. Stateless, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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
// count bytes of a sound at offset (within its length), or nothing when they
// cannot be read; the view lasts until the next call.
using WavBytes = std::function<std::optional<std::string_view>(uint64_t offset, size_t count)>;
// The WAV rules over a sound of length bytes, reading only the RIFF head and
// the chunk headers through at; issues carry `file`. False, with no issues
// added, when a read fails.
bool check_wav(uint64_t length, const WavBytes& at, std::string_view file, std::vector<Issue>& issues);
// The same over a sound's bytes in memory.
void check_wav_bytes(std::string_view bytes, std::string_view file, std::vector<Issue>& issues);

// What the machine files of one mod check learn once and share: the names
// at the top of the mod folder and what each named file's own bytes say
// (size, mesh mark, sound format). A mod may hold thousands of machine files
// naming the same few hundred files, so listing the folder or reading a file
// once per machine file grows with their product. It also keeps what the
// check's walk learned (the files' sizes) and how each file it read begins,
// so no file is opened or sized twice. One per check of a folder; its
// machine files may be checked on several threads at once.
class ModFolderMemo {
 public:
  // The names at the top of folder (the same folder on every call), listed
  // on the first call.
  const std::set<std::string>& top_entries(const std::filesystem::path& folder);
  // The same names from a listing the caller made, before the first call
  // of top_entries; a later listing is then not made.
  void note_top_entries(std::set<std::string> names);
  // The findings of the named file: find() on the first call for the name,
  // the same findings again after.
  std::vector<Issue> file_findings(const std::string& name, const std::function<std::vector<Issue>()>& find);
  // The first two bytes of a file the check read for its rules (a machine
  // file or mod.toml whole, a mesh's mark, a sound), by its path, so the
  // program-file rule need not open it again.
  void note_head(const std::filesystem::path& path, std::string head);
  // The noted head of the file at path, if any. Only once no machine file
  // is being checked any more: it takes no lock.
  const std::string* head_of(const std::filesystem::path& path) const;
  // The regular files the check's walk found (no links among them) with the
  // sizes it read, noted before any machine file is checked; then the size
  // of such a file, or nothing for a path the walk did not size.
  void note_sizes(std::unordered_map<std::string, uint64_t> sizes) { sizes_ = std::move(sizes); }
  std::optional<uint64_t> walked_size(const std::filesystem::path& path) const;

 private:
  // Thousands of machine files on several threads ask for the same few
  // hundred findings: what they share is spread over shards by name, each
  // with a lock of its own, so they seldom wait on one another; the listing
  // is made once and read without a lock after.
  struct Shard {
    std::mutex mutex;
    std::map<std::string, std::vector<Issue>, std::less<>> files;
    std::map<std::string, std::string, std::less<>> heads;
  };
  Shard& shard(std::string_view key) { return shards_[std::hash<std::string_view>{}(key) % shards_.size()]; }
  const Shard& shard(std::string_view key) const {
    return shards_[std::hash<std::string_view>{}(key) % shards_.size()];
  }

  std::once_flag listed_;
  std::set<std::string> top_entries_;
  std::array<Shard, 64> shards_;
  std::unordered_map<std::string, uint64_t> sizes_;
};

// The last step of the machine rules: every referenced file and sound of
// the machine file `file`, with its issues. memo: shared by the machine
// files of one check; without it the folder is listed afresh.
void check_machine_files(const std::filesystem::path& mod_folder, std::string_view file, const toml::table& table,
                         std::vector<Issue>& issues, ModFolderMemo* memo = nullptr);

}  // namespace kestrava
