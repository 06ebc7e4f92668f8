// File operations shared by every module that changes the user's folders or
// the program's own files, and the timestamp text that begins generated names.
//
// Free functions, no state; each blocks on the caller's thread. Links are
// judged by their own attributes and never followed unless stated. Error
// texts are short lower-case phrases with the system's message as the cause.
// An empty path names nothing: operations given one fail with the system's
// not-found error (walk_files and size_of_path answer nothing), so it never
// turns into paths relative to the working folder.
// Thread safety: safe to call from any thread; concurrent write_atomic calls
// on one target (threads or processes) each write a sibling of their own and
// the last rename wins whole, so read-change-write sequences need a lock of
// their own (see platform::lock_path).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/platform.h"
#include "core/base/user_error.h"

namespace kestrava {

namespace fs = std::filesystem;

// Writes bytes to a sibling of this write's own, flushes it, renames it onto
// the target and flushes the folder, so a finished write survives a power
// cut. Creates the parent folder. A failed write removes its sibling; the
// sibling is locked while the write runs (see remove_abandoned_siblings).
Result<void> write_atomic(const fs::path& target, std::string_view bytes);
// What the names of write_atomic's siblings begin with: the last extension
// replaced by "kestrava-tmp" (each write adds "-" and six random characters).
fs::path atomic_sibling(const fs::path& target);
// Whether path is named like one of write_atomic's siblings (of any target).
bool is_atomic_sibling(const fs::path& path);
// Removes the siblings in folder of the named targets (file names in that
// folder) that a write killed or cut off left: only names of the sibling
// pattern, and only those whose own lock is free (a write under way holds
// its sibling's lock from its making to its rename). Errors are skipped.
void remove_abandoned_siblings(const fs::path& folder, std::span<const std::string_view> targets);

// The lock every read-change-write of target holds from its read to its
// rename: an exclusive advisory lock on the file target + ".lock" beside it
// (created, with the folder, when missing). Waits for another holder; with
// wait false it answers an empty lock (held() false) instead.
Result<platform::FileLock> lock_for_update(const fs::path& target, bool wait = true);

// Moves a file or folder; never replaces an existing target (a no-replace
// rename). Falls back to copy and delete across file systems (not where the
// rename was refused for want of rights); a failed copy removes only the
// target it made, and a complete copy is never removed.
Result<void> move_path(const fs::path& source, const fs::path& target);
// The name a copy across file systems is made under until it is whole:
// ".{name}.kestrava-partial" beside target, the name cut (at a character
// boundary where it is UTF-8) so the whole fits in 255 bytes. The same
// target always gives the same name.
fs::path partial_path(const fs::path& target);
// Whether path is named like partial_path's names (of any target).
bool is_partial_path(const fs::path& path);
// move_path for moves a journal looks after: a copy across file systems is
// made at partial (see partial_path), flushed, and only then renamed to
// target (folder flushed), after which the source is removed (folder
// flushed). So target, once it exists, is whole, and the source is whole
// while target does not exist. before_copy runs once a copy is known to be
// needed and before anything is made (the caller writes its record there);
// its error ends the move with nothing changed. A failed copy removes the
// partial copy; a failure to remove the source leaves the whole target.
Result<void> move_path_whole(const fs::path& source, const fs::path& target, const fs::path& partial,
                             const std::function<Result<void>()>& before_copy = {});
// copy_tree to partial, flushed, then renamed to target (never replacing
// it) with the folder flushed: target appears whole or not at all. A failure
// removes the partial copy.
Result<void> copy_whole(const fs::path& source, const fs::path& target, const fs::path& partial);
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
// make_temp_dir's folders hold an exclusive lock on themselves while they
// live (a folder a cleaner took before its maker locked it is made again
// under another name), so a start-up cleaner tells another instance's folder
// from a leftover.
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(fs::path path, platform::FileLock lock = {}) : path_(std::move(path)), lock_(std::move(lock)) {}
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const fs::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  fs::path path_;
  platform::FileLock lock_;
};

Result<TempDir> make_temp_dir();
// Whether a name is one make_temp_dir gives: "kestrava-" and six letters or digits.
bool is_temp_dir_name(std::string_view name);

}  // namespace kestrava
