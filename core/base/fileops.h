// File operations shared by every module that changes the user's folders or
// the program's own files, and the timestamp text that begins generated names.
//
// Free functions, no state; each blocks on the caller's thread. Links are
// judged by their own attributes and never followed unless stated. Error
// texts are short lower-case phrases with the system's message as the cause.
// An empty path names nothing: operations given one fail with the system's
// not-found error (walk_files and size_of_path answer nothing), so it never
// turns into paths relative to the working folder.
// Thread safety: safe to call from any thread; write_atomic serialises writers
// of one target within this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/user_error.h"

namespace kestrava {

namespace fs = std::filesystem;

// Writes bytes to a "kestrava-tmp" sibling, flushes it, then renames it onto
// the target. Creates the parent folder.
Result<void> write_atomic(const fs::path& target, std::string_view bytes);
// The sibling write_atomic uses: the last extension replaced by "kestrava-tmp".
fs::path atomic_sibling(const fs::path& target);

// Moves a file or folder; never replaces an existing target (a no-replace
// rename). Falls back to copy and delete across file systems (not where the
// rename was refused for want of rights); a failed copy removes only the
// target it made, and a complete copy is never removed.
Result<void> move_path(const fs::path& source, const fs::path& target);
// Copies a file or folder tree, refusing links at any depth. Regular files and
// folders only: other kinds (FIFOs, sockets, devices) are skipped.
Result<void> copy_tree(const fs::path& source, const fs::path& target);
// Removes a file, link or folder tree; never follows links.
Result<void> remove_path(const fs::path& path);
// Every regular file below folder, links and other kinds skipped, in path order.
std::vector<fs::path> walk_files(const fs::path& folder);
// Size of a file, or the sum of the files below a folder; 0 when unreadable.
uint64_t size_of_path(const fs::path& path);
// Local time as "%Y%m%d-%H%M%S-%3f".
std::string file_stamp();
// folder / (before + file_stamp() + after), for a name that is free at the
// time of the call: a second item in the same millisecond waits for the next
// one instead of colliding. Callers still move or write without replacing.
fs::path fresh_stamped_path(const fs::path& folder, std::string_view before, std::string_view after);

// Path order: component by component ("/" and "\" both separate), each by
// its bytes; a prefix path first. Answers a < b.
bool path_order_less(std::string_view a, std::string_view b);

// Whether path lies in folder (or is it), judged by whole components, as
// written: nothing is resolved on the disk.
bool path_within(const fs::path& path, const fs::path& folder);

// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
fs::path system_temp_dir();

// A fresh folder "kestrava-" + six random letters and digits in the system's
// temporary folder, removed with its contents when the owner is destroyed.
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(fs::path path) : path_(std::move(path)) {}
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const fs::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  fs::path path_;
};

Result<TempDir> make_temp_dir();

}  // namespace kestrava
