// Profile backups: one ZIP file per backup in the data folder's "backups",
// holding the profile items the game itself writes ("saves", "player",
// "sites", "settings.machine.toml"), and restoring them from such a file
// after one more backup of the current state.
//
// A backup is written to its ".part" sibling and renamed to its ".zip" name
// only when complete; nothing here deletes a backup. A restore replaces one
// item at a time: a fresh copy beside the item, the item moved aside, the
// copy moved in, the old item put back when that last move fails; it stops at
// the first item that fails and leaves the items before it restored. A
// restore is journalled (core/library/journal.h) before its first change of the
// profile, so start-up recovery mends what a crash left; an item a crash
// left moved aside is also put back by the next backup or restore.
// No state of its own: callers hold the shared state's lock and have refused
// while the game runs. Between processes a backup holds the journal's
// activity lock shared, a restore exclusive from its "before-restore"
// backup to its end, so a second process's backup or restore waits for a
// running restore instead of meddling with the items it has moved aside.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/user_error.h"
#include "core/formats/unpack.h"

namespace kestrava {

namespace fs = std::filesystem;

// The profile items, in the order they are backed up and restored.
inline constexpr std::array<std::string_view, 4> kProfileItems = {"saves", "player", "sites",
                                                                  "settings.machine.toml"};

struct BackupFile {
  std::string file;  // full path as text
  std::string name;  // file name as text
  uint64_t bytes = 0;
};

// Writes "backups/{stamp}-{reason}.zip" of the profile; answers its path.
Result<fs::path> make_backup(const fs::path& profile, const fs::path& data_dir, std::string_view reason);

// What a restore unpacks at most: every entry a backup can hold, and no more
// bytes than max_bytes; the refusals speak of backups. The unpacker's other
// guards (names outside the folder, links) stay.
UnpackLimits backup_unpack_limits(uint64_t max_bytes);

// What a restore does to the disk beyond copying, so tests can make a step
// fail. The defaults unpack with the backup limits, at most the bytes free
// on the temporary folder's disk, and rename in place.
struct RestoreSteps {
  std::function<Result<void>(const fs::path& archive, const fs::path& destination)> unpack;
  std::function<Result<void>(const fs::path& from, const fs::path& to)> rename;
};
RestoreSteps default_restore_steps();
// The defaults with the given unpacking limits.
RestoreSteps default_restore_steps(const UnpackLimits& limits);

// Restores the named file of "backups" (a single file name) into the
// profile; answers the path of the "before-restore" backup it made first.
Result<fs::path> restore_backup(const fs::path& profile, const fs::path& data_dir, std::string_view name,
                                const RestoreSteps& steps = default_restore_steps());

// The next entry of a listing of "backups" whose extension is exactly "zip";
// unreadable entries are skipped.
std::optional<BackupFile> next_backup_file(fs::directory_iterator& listing);
// Every backup file, by name, greatest (newest) first; empty when the folder
// cannot be listed.
std::vector<BackupFile> list_backups(const fs::path& data_dir);

}  // namespace kestrava
