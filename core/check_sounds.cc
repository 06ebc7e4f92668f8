#include "core/check_sounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "core/check.h"
#include "core/check_values.h"
#include "core/text.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSounds = 64;

constexpr std::array<std::string_view, 9> kVoiceTables = {
    "engine_voice", "pump_voice", "track_voice", "klonk",      "horn",
    "bed_voice",    "jolt_voice", "drive_voice", "ram_voice"};

struct SizeLimit {
  std::string_view extension;
  uint64_t bytes;
};
constexpr std::array<SizeLimit, 5> kSizeLimits = {{{"wav", 4u << 20},
                                                   {"coarse", 8u << 20},
                                                   {"toml", 1u << 20},
                                                   {"luau", 64u << 10},
                                                   {"mesh", 16u << 20}}};

bool ends_with_wav(std::string_view text) {
  return text.size() >= 4 && ascii_lower(text.substr(text.size() - 4)) == ".wav";
}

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
  if (ec) return names;
  while (auto name = next_entry_name(listing)) names.insert(std::move(*name));
  return names;
}

std::string mib(uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Walks the chunks from offset 12 to the format chunk: its first 24 bytes
// (header and the fields read), empty when the walk runs off the end, nothing
// when a read fails. 64-bit offsets: a declared size near 4 GiB steps past
// the end instead of wrapping back into the file.
std::optional<std::string> find_format_chunk(uint64_t length, const WavBytes& at) {
  uint64_t offset = 12;
  for (;;) {
    const uint64_t left = offset < length ? length - offset : 0;
    if (left < 8) return std::string();
    const auto header = at(offset, 8);
    if (!header) return std::nullopt;
    if (header->substr(0, 4) == "fmt " && left >= 24) {
      const auto chunk = at(offset, 24);
      if (!chunk) return std::nullopt;
      return std::string(*chunk);
    }
    const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>((*header)[i])); };
    const uint64_t size = byte(4) | (byte(5) << 8) | (byte(6) << 16) | (byte(7) << 24);
    offset += 8 + size + (size & 1);
  }
}

// Opens a regular file for reading without blocking: a FIFO or device in a
// mod folder must never stall a check. Answers -1 for anything else; size,
// when given, gets the open file's size.
int open_regular(const fs::path& path, uint64_t* size = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Reads up to limit bytes (all of them when limit is 0); false on a failure.
bool read_regular(const fs::path& path, std::string& bytes, size_t limit = 0) {
  const int fd = open_regular(path);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[65536];
  bool ok = true;
  while (limit == 0 || bytes.size() < limit) {
    const size_t want = limit == 0 ? sizeof buffer : std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// A sound file seen through a 64 KiB window: the WAV walk reads only chunk
// headers, so memory stays the window's whatever the file's size, and a walk
// over many small chunks costs one read per window, not one per chunk.
class SoundWindow {
 public:
  explicit SoundWindow(int fd) : fd_(fd), buffer_(kWindow) {}

  // count bytes at offset, or nothing when they cannot all be read. The view
  // lasts until the next call.
  std::optional<std::string_view> at(uint64_t offset, size_t count) {
    if (offset < start_ || offset - start_ + count > filled_) {
      start_ = offset;
      filled_ = 0;
      while (filled_ < buffer_.size()) {
        const ssize_t n = ::pread(fd_, buffer_.data() + filled_, buffer_.size() - filled_,
                                  static_cast<off_t>(offset + filled_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          filled_ = 0;
          return std::nullopt;
        }
        if (n == 0) break;
        filled_ += static_cast<size_t>(n);
      }
      if (count > filled_) return std::nullopt;
    }
    return std::string_view(buffer_.data() + (offset - start_), count);
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;
  int fd_;
  std::vector<char> buffer_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

// The WAV rules over the sound file; a file that cannot be opened or read
// adds nothing.
// The program-file rule learns the sound's first bytes from its window.
void check_wav_file(const fs::path& path, std::string_view name, std::vector<Issue>& issues,
                    ModFolderMemo* memo) {
  uint64_t size = 0;
  const int fd = open_regular(path, &size);
  if (fd < 0) return;
  SoundWindow window(fd);
  if (memo != nullptr) {
    const uint64_t head = std::min<uint64_t>(2, size);
    if (auto bytes = window.at(0, static_cast<size_t>(head))) memo->note_head(path, std::string(*bytes));
  }
  check_wav(size, [&](uint64_t offset, size_t count) { return window.at(offset, count); }, name, issues);
  ::close(fd);
}

// The program-file rule learns the mesh's first bytes from this read.
bool is_packed_mesh(const fs::path& path, ModFolderMemo* memo) {
  std::string mark;
  if (!read_regular(path, mark, 4)) return false;
  if (memo != nullptr) memo->note_head(path, mark.substr(0, 2));
  return mark == "QMSH";
}

// What a named file's own bytes say: its size against its kind's limit, a
// mesh's mark, a sound's format. The same for every machine file naming it.
// The file's size following links: the walk's when it sized the file.
std::optional<uint64_t> size_following_links(const fs::path& path, const ModFolderMemo* memo) {
  if (memo != nullptr) {
    if (const auto size = memo->walked_size(path)) return size;
  }
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::vector<Issue> file_findings(const fs::path& path, const std::string& name, ModFolderMemo* memo) {
  std::vector<Issue> issues;
  const std::string extension = lower_extension(fs::path(name));
  for (const SizeLimit& limit : kSizeLimits) {
    if (limit.extension != extension) continue;
    const auto size = size_following_links(path, memo);
    if (size && *size > limit.bytes)
      push_issue_owned(issues, Level::error, name, fill("{} MB, at most {} MB.", mib(*size), mib(limit.bytes)));
  }
  if (extension == "mesh" && !is_packed_mesh(path, memo))
    push_issue(issues, Level::error, name,
               "Not a packed Loam Vale mesh. Run your GLB through the game's mod packer first.");
  if (extension == "wav") check_wav_file(path, name, issues, memo);
  return issues;
}

// One named file that the machine file's `file` points at.
void check_named_file(const fs::path& folder, std::string_view machine_file, const std::string& name,
                      const std::set<std::string>& entries, std::vector<Issue>& issues, ModFolderMemo* memo) {
  if (!is_plain_file_name(name)) {
    push_issue_owned(issues, Level::error, machine_file,
                     fill("\"{}\": use a plain file name with no folders.", name));
    return;
  }
  if (!entries.contains(name)) {
    const std::string wanted = ascii_lower(name);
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
  const auto find = [&] { return file_findings(folder / name, name, memo); };
  const std::vector<Issue> found = memo != nullptr ? memo->file_findings(name, find) : find();
  issues.insert(issues.end(), found.begin(), found.end());
}

}  // namespace

const std::set<std::string>& ModFolderMemo::top_entries(const fs::path& folder) {
  std::call_once(listed_, [&] { top_entries_ = top_entry_names(folder); });
  return top_entries_;
}

void ModFolderMemo::note_top_entries(std::set<std::string> names) {
  std::call_once(listed_, [&] { top_entries_ = std::move(names); });
}

std::vector<Issue> ModFolderMemo::file_findings(const std::string& name,
                                                const std::function<std::vector<Issue>()>& find) {
  Shard& s = shard(name);
  {
    std::lock_guard lock(s.mutex);
    if (const auto it = s.files.find(name); it != s.files.end()) return it->second;
  }
  // Read without the lock; two threads meeting on one file find the same.
  std::vector<Issue> found = find();
  std::lock_guard lock(s.mutex);
  return s.files.emplace(name, std::move(found)).first->second;
}

void ModFolderMemo::note_head(const fs::path& path, std::string head) {
  Shard& s = shard(path.native());
  std::lock_guard lock(s.mutex);
  s.heads.insert_or_assign(path.native(), std::move(head));
}

std::optional<uint64_t> ModFolderMemo::walked_size(const fs::path& path) const {
  const auto it = sizes_.find(path.native());
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

const std::string* ModFolderMemo::head_of(const fs::path& path) const {
  const Shard& s = shard(path.native());
  const auto it = s.heads.find(path.native());
  return it == s.heads.end() ? nullptr : &it->second;
}

std::optional<std::string> next_entry_name(fs::directory_iterator& listing) {
  if (listing == fs::directory_iterator()) return std::nullopt;
  std::string name = lossy_utf8(listing->path().filename().native());
  std::error_code ec;
  listing.increment(ec);
  if (ec) listing = fs::directory_iterator();
  return name;
}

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
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

bool check_wav(uint64_t length, const WavBytes& at, std::string_view file, std::vector<Issue>& issues) {
  std::vector<Issue> found;
  if (length < 12) {
    push_issue(found, Level::error, file, "Not a WAV file.");
  } else {
    const auto head = at(0, 12);
    if (!head) return false;
    if (head->substr(0, 4) != "RIFF" || head->substr(8, 4) != "WAVE") {
      push_issue(found, Level::error, file, "Not a WAV file.");
    } else {
      const auto format = find_format_chunk(length, at);
      if (!format) return false;
      if (format->empty()) {
        push_issue(found, Level::error, file, "Damaged WAV file: it has no format section.");
      } else {
        const uint16_t tag = wav_u16(*format, 0, 0);
        const uint16_t channels = wav_u16(*format, 0, 2);
        const uint16_t bits = wav_u16(*format, 0, 14);
        if (tag != 1) push_issue(found, Level::error, file, "Must be plain PCM sound.");
        if (channels != 1)
          push_issue_owned(found, Level::error, file, fill("Has {} channels. A mod's sound is mono.", channels));
        if (bits != 16) push_issue_owned(found, Level::error, file, fill("Is {}-bit. A mod's sound is 16-bit.", bits));
      }
    }
  }
  issues.insert(issues.end(), found.begin(), found.end());
  return true;
}

void check_wav_bytes(std::string_view bytes, std::string_view file, std::vector<Issue>& issues) {
  check_wav(bytes.size(),
            [bytes](uint64_t offset, size_t count) { return std::optional(bytes.substr(offset, count)); }, file,
            issues);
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
  if (memo == nullptr) own_entries = top_entry_names(mod_folder);
  const std::set<std::string>& entries = memo != nullptr ? memo->top_entries(mod_folder) : own_entries;
  for (const std::string& name : referenced) check_named_file(mod_folder, file, name, entries, issues, memo);
  for (const std::string& name : sounds) check_named_file(mod_folder, file, name, entries, issues, memo);
}

}  // namespace kestrava
