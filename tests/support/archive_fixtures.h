// Archives built by tests: ZIP files written entry by entry with libzip (so
// hostile names and Unix modes can be set freely), and 7z files made by
// bsdtar from a folder. Test-only; not thread safe beyond one call at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::testing {

struct ZipItem {
  std::string name;      // stored exactly as given; a trailing "/" makes a folder entry
  std::string data;      // bytes of a file entry
  std::optional<uint32_t> unix_mode = std::nullopt;  // made by Unix with this mode in the external attributes
  bool encrypted = false;  // traditional PKWARE encryption, password "secret"
  bool stored = false;     // no compression
};

// Writes the ZIP; answers false (with a message on stderr) when libzip fails.
bool write_zip(const std::filesystem::path& zip, const std::vector<ZipItem>& items);

// A file with these bytes, its folders created.
void write_file(const std::filesystem::path& path, const std::string& bytes);

bool have_bsdtar();

struct SevenZipItem {
  std::string name;  // any bytes but NUL; a name without "/" gets "./" before it
  std::string data;
  bool folder = false;
};
// A 7z with exactly these entry names (bsdtar from an mtree list; a later
// duplicate name replaces the earlier one). bsdtar may order folders last.
bool write_7z_entries(const std::filesystem::path& archive, const std::vector<SevenZipItem>& items);

// A fresh folder below the system's temporary folder, removed at the end.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Every entry (files, folders and links) below folder, relative, sorted.
std::vector<std::string> list_tree(const std::filesystem::path& folder);
std::string read_file(const std::filesystem::path& path);

}  // namespace kestrava::testing
