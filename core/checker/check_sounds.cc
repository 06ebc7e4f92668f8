/*
 * Checks the files that one machine table names. check_machine_files gathers script and model
 * names into one set and sound names into another, then passes each to check_named_file, which
 * compares it with the names at the top of the mod folder and looks at the file's size and bytes
 * only on an exact match. Problems with a name are reported under the machine file, problems with
 * the contents under the named file. A ModFolderMemo lets the machine files of one check share the
 * listing and the per-file findings.
 */
#include "core/checker/check_sounds.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/checker/check.h"
#include "core/checker/check_values.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// Going over adds one error and stops nothing. The message in check_machine_files spells the
// number out, so the two must change together.
constexpr size_t kMaxSounds = 64;

constexpr std::array<std::string_view, 9> kVoiceTables = {
    "engine_voice", "pump_voice", "track_voice", "klonk",      "horn",
    "bed_voice",    "jolt_voice", "drive_voice", "ram_voice"};

// The extension is lower case and has no dot, to match what lower_extension returns.
struct SizeLimit {
  std::string_view extension;
  uint64_t bytes;
};
// A file exactly at its limit passes: a script may have 65536 bytes but not 65537. An extension
// missing from this list has no limit.
constexpr std::array<SizeLimit, 5> kSizeLimits = {{{"wav", 4u << 20},
                                                   {"coarse", 8u << 20},
                                                   {"toml", 1u << 20},
                                                   {"luau", 64u << 10},
                                                   {"mesh", 16u << 20}}};

// The length test must come first: on a shorter text, size() - 4 would wrap to a huge position and
// substr would throw.
bool ends_with_wav(std::string_view text) {
  return text.size() >= 4 && ascii_lower(text.substr(text.size() - 4)) == ".wav";
}

// A missing table, a missing key or a value that is not a string is passed over without an issue.
void add_string_values(const toml::table* table, std::initializer_list<std::string_view> keys,
                       std::set<std::string>& names) {
  if (!table) return;
  for (std::string_view key : keys) {
    if (const auto* text = table->get_as<std::string>(key)) names.insert(text->get());
  }
}

// Names of the entries at the top of the folder, files and folders alike.
std::set<std::string> top_entry_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  // A folder that cannot be listed gives an empty set, so every plain name is then reported as not
  // in the mod.
  if (ec) return names;
  while (auto name = next_entry_name(listing)) names.insert(std::move(*name));
  return names;
}

std::string mib(uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Reads up to limit bytes (all of them when limit is 0) of a regular file;
// false on a failure. A FIFO or device in a mod folder never stalls a check.
bool read_regular(const fs::path& path, std::string& bytes, size_t limit = 0) {
  auto read = platform::read_regular_file(path, limit == 0 ? UINT64_MAX : limit);
  // On failure the caller's bytes are left as they were.
  if (!read) return false;
  bytes = std::move(read->bytes);
  return true;
}

bool read_whole(const fs::path& path, std::string& bytes) { return read_regular(path, bytes); }

// A file that cannot be read, or is shorter than four bytes, counts as not packed.
bool is_packed_mesh(const fs::path& path) {
  std::string mark;
  return read_regular(path, mark, 4) && mark == "QMSH";
}

// What a named file's own bytes say: its size against its kind's limit, a
// mesh's mark, a sound's format. The same for every machine file naming it.
std::vector<Issue> file_findings(const fs::path& path, const std::string& name) {
  std::vector<Issue> issues;
  const std::string extension = lower_extension(fs::path(name));
  for (const SizeLimit& limit : kSizeLimits) {
    if (limit.extension != extension) continue;
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    // Only the size is judged here, and a size that cannot be read is passed over. An oversized
    // mesh or sound still goes on to the tests of its contents.
    if (!ec && size > limit.bytes)
      push_issue_owned(issues, Level::error, name, fill("{} MB, at most {} MB.", mib(size), mib(limit.bytes)));
  }
  if (extension == "mesh" && !is_packed_mesh(path))
    push_issue(issues, Level::error, name,
               "Not a packed Loam Vale mesh. Run your GLB through the game's mod packer first.");
  if (extension == "wav") {
    std::string bytes;
    // An unreadable sound adds nothing, unlike an unreadable mesh, which is reported as not
    // packed.
    if (read_whole(path, bytes)) check_wav_bytes(bytes, name, issues);
  }
  return issues;
}

// One named file that the machine file's `file` points at.
void check_named_file(const fs::path& folder, std::string_view machine_file, const std::string& name,
                      const std::set<std::string>& entries, std::vector<Issue>& issues, ModFolderMemo* memo) {
  // Comes before any use of the disk, so a name with folders in it is never joined to the mod
  // folder's path.
  if (!is_plain_file_name(name)) {
    push_issue_owned(issues, Level::error, machine_file,
                     fill("\"{}\": use a plain file name with no folders.", name));
    return;
  }
  // Looks in the listing instead of asking the disk, because a file system that ignores case would
  // find "Horn.wav" under "horn.wav" and hide the mismatch.
  if (!entries.contains(name)) {
    const std::string wanted = ascii_lower(name);
    // The set is in byte order, so with both "HORN.wav" and "Horn.wav" present the first one is
    // named. The return leaves the file's contents unchecked until the name is right.
    for (const std::string& entry : entries) {
      if (ascii_lower(entry) == wanted) {
        push_issue_owned(issues, Level::warning, machine_file,
                         fill("Names \"{}\" but the file is \"{}\". Match the capitals, since Mac players need them to.",
                              name, entry));
        return;
      }
    }
    push_issue_owned(issues, Level::error, machine_file, fill("Names \"{}\", which is not in the mod.", name));
    return;
  }
  const auto find = [&] { return file_findings(folder / name, name); };
  const std::vector<Issue> found = memo != nullptr ? memo->file_findings(name, find) : find();
  issues.insert(issues.end(), found.begin(), found.end());
}

}  // namespace

const std::set<std::string>& ModFolderMemo::top_entries(const fs::path& folder) {
  // Held during the listing too, so a second thread waits for the first one's result instead of
  // listing the folder again.
  std::lock_guard lock(mutex_);
  if (!top_entries_) top_entries_ = top_entry_names(folder);
  return *top_entries_;
}

std::vector<Issue> ModFolderMemo::file_findings(const std::string& name,
                                                const std::function<std::vector<Issue>()>& find) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = files_.find(name); it != files_.end()) return it->second;
  }
  // Read without the lock; two threads meeting on one file find the same.
  std::vector<Issue> found = find();
  std::lock_guard lock(mutex_);
  // If another thread stored this name in the meantime, emplace keeps that entry, and both callers
  // return the same findings.
  return files_.emplace(name, std::move(found)).first->second;
}

std::optional<std::string> next_entry_name(fs::directory_iterator& listing) {
  if (listing == fs::directory_iterator()) return std::nullopt;
  // Taken before the step, since increment moves the iterator on to the next entry.
  std::string name = lossy_utf8(listing->path().filename().native());
  std::error_code ec;
  listing.increment(ec);
  // A failed step turns the listing into the end iterator: the name in hand is still returned, and
  // the next call gives nothing.
  if (ec) listing = fs::directory_iterator();
  return name;
}

// Numbers, booleans and dates match no branch and are ignored, and so are the keys of tables. A
// name used several times enters the set once.
void collect_wav_names(const toml::node& value, std::set<std::string>& names) {
  if (const auto* text = value.as_string()) {
    if (ends_with_wav(text->get())) names.insert(text->get());
  } else if (const auto* array = value.as_array()) {
    for (const toml::node& element : *array) collect_wav_names(element, names);
  } else if (const auto* table = value.as_table()) {
    for (const auto& [key, element] : *table) collect_wav_names(element, names);
  }
}

uint16_t wav_u16(std::string_view bytes, uint64_t chunk, uint64_t field) {
  const uint64_t at = chunk + 8 + field;
  // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is
  // signed, which would fill the upper bits. With chunk 12 and field 14 this reads bytes 34 and
  // 35.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

void check_wav_bytes(std::string_view bytes, std::string_view file, std::vector<Issue>& issues) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    push_issue(issues, Level::error, file, "Not a WAV file.");
    return;
  }
  const uint64_t length = bytes.size();
  // 64-bit offsets: a declared size near 4 GiB steps past the end instead of
  // wrapping back into the file.
  uint64_t offset = 12;
  // Each round moves at least 8 bytes forward, so the walk ends even when every chunk declares a
  // size of 0.
  for (;;) {
    // The offset may already lie past the end, where a plain unsigned subtraction would wrap to a
    // huge remainder.
    const uint64_t left = offset < length ? length - offset : 0;
    if (left < 8) {
      push_issue(issues, Level::error, file, "Damaged WAV file: it has no format section.");
      return;
    }
    // 24 is the 8-byte chunk header plus 16 bytes of fields, so the last byte read below, at
    // offset + 23, exists. A "fmt " chunk with less left is stepped over like any other.
    if (bytes.substr(offset, 4) == "fmt " && left >= 24) break;
    const uint64_t size = static_cast<uint8_t>(bytes[offset + 4]) |
                          (static_cast<uint64_t>(static_cast<uint8_t>(bytes[offset + 5])) << 8) |
                          (static_cast<uint64_t>(static_cast<uint8_t>(bytes[offset + 6])) << 16) |
                          (static_cast<uint64_t>(static_cast<uint8_t>(bytes[offset + 7])) << 24);
    // Chunks of odd size are followed by a pad byte: a size of 3 moves the walk 8 + 3 + 1 = 12
    // bytes.
    offset += 8 + size + (size & 1);
  }
  const uint16_t format = wav_u16(bytes, offset, 0);
  const uint16_t channels = wav_u16(bytes, offset, 2);
  const uint16_t bits = wav_u16(bytes, offset, 14);
  // The three tests are independent, so one sound can collect up to three errors.
  if (format != 1) push_issue(issues, Level::error, file, "Must be plain PCM sound.");
  if (channels != 1) push_issue_owned(issues, Level::error, file, fill("Has {} channels. A mod's sound is mono.", channels));
  if (bits != 16) push_issue_owned(issues, Level::error, file, fill("Is {}-bit. A mod's sound is 16-bit.", bits));
}

void check_machine_files(const std::filesystem::path& mod_folder, std::string_view file, const toml::table& table,
                         std::vector<Issue>& issues, ModFolderMemo* memo) {
  std::set<std::string> referenced;
  add_string_values(table.get_as<toml::table>("scripts"), {"step", "render", "cab"}, referenced);
  add_string_values(table.get_as<toml::table>("model"), {"file", "rig", "walk", "coarse"}, referenced);
  std::set<std::string> sounds;
  for (std::string_view voice : kVoiceTables) {
    if (const toml::node* value = table.get(voice)) collect_wav_names(*value, sounds);
  }
  if (sounds.size() > kMaxSounds)
    push_issue_owned(issues, Level::error, file, fill("Names {} sound files, at most 64.", sounds.size()));
  std::set<std::string> own_entries;
  // own_entries is declared outside this branch because the reference below may point to it until
  // the function returns.
  if (memo == nullptr) own_entries = top_entry_names(mod_folder);
  const std::set<std::string>& entries = memo != nullptr ? memo->top_entries(mod_folder) : own_entries;
  // Issues follow the byte order of the names, not their order in the machine file. A name in both
  // sets is checked twice.
  for (const std::string& name : referenced) check_named_file(mod_folder, file, name, entries, issues, memo);
  for (const std::string& name : sounds) check_named_file(mod_folder, file, name, entries, issues, memo);
}

}  // namespace kestrava
