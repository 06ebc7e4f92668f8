// The journal of the two commands that move the player's mods and save items
// ("install_opened" and "backup_restore"), and the start-up recovery that
// finishes or undoes what a killed run of them left behind, then removes the
// program's other leftovers.
//
// Where: the data folder's "journal" folder. Each running install or restore
// keeps one record there, "{stamp}-{process id}-{n}-install.json" or
// "...-restore.json" (n counts the process's records), written with
// write_atomic (flushed, folder flushed) before its first move and removed
// (folder flushed) when the command ends.
// Records are UTF-8 JSON objects; every path is a string of its bytes (a
// path that is not valid UTF-8 cannot be journalled, and the command fails):
//   {"command": "install_opened", "staging": PATH, "staged": BOOL,
//    "destination": PATH, "aside": [{"from": PATH, "to": PATH}, ...]}
//     written before the staging copy (staged false) and again once the copy
//     is whole (staged true); "aside" lists every existing copy of the mod
//     and its place in "replaced", in the order they are moved.
//   {"command": "backup_restore", "profile": PATH}
//     written after the unpacking and the "before-restore" backup, before
//     the first item is touched; the items and their "ITEM.kestrava-new" and
//     "ITEM.kestrava-old" siblings are those of the profile.
// "journal/lock" is the activity lock: installs, backups and restores hold it
// shared while they run; recovery takes it exclusive without waiting.
//
// Recovery, case by case:
// - Another instance holds the activity lock (it is installing, backing up
//   or restoring): records, part files and moved-aside items are left for a
//   later start; only temporary folders are looked at (below).
// - Install record, not staged: the staging copy may be partial; it is
//   removed. Nothing was moved yet.
// - Install record, staged, staging folder still there: the new copy never
//   reached its place, so the install is undone: a partial copy at the
//   destination (a move that copies to another disk) is removed, unless the
//   destination still holds the old copy; each copy moved aside goes back
//   from "replaced" where its place is empty (last moved first), then the
//   staging folder is removed. The game has its old copy.
// - Install record, staged, staging folder gone: the new copy is in place;
//   the copies moved aside stay in "replaced", as after any install.
// - Restore record: per item, one left only as "ITEM.kestrava-old" is put
//   back, then "ITEM.kestrava-new" and (beside a present item)
//   "ITEM.kestrava-old" are removed. Items restored before the kill stay
//   restored (the "before-restore" backup holds their earlier state), so
//   every item is whole, old or new.
// - A record that cannot be read, or whose recovery fails, stays for the
//   next start; the others go on.
// - Then: "*.part" files in "backups" (a backup cut off while written) and
//   write_atomic siblings ("*.kestrava-tmp-XXXXXX") in the data folder and
//   the journal folder are removed.
// - Always: folders "kestrava-XXXXXX" in the system's temporary folder are
//   removed when their own lock can be taken (a live TempDir holds it).
//
// Thread safety: Journal values belong to one thread; recovery runs before
// the first command.
#pragma once

#include <filesystem>
#include <vector>

#include "core/base/platform.h"
#include "core/base/user_error.h"

namespace kestrava {

namespace fs = std::filesystem;

struct JournalMove {
  fs::path from;
  fs::path to;
};

struct InstallRecord {
  fs::path staging;      // "kestrava-new-{stamp}" beside the destination's folder
  bool staged = false;   // the staging copy is whole
  fs::path destination;  // where the new copy goes
  std::vector<JournalMove> aside;  // existing copies into "replaced", in order
};

struct RestoreRecord {
  fs::path profile;
};

// One command's record; removed when the value is destroyed.
class Journal {
 public:
  // Takes the activity lock shared (waiting while a recovery runs); writes
  // nothing yet.
  static Result<Journal> begin(const fs::path& data_dir);
  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&&) = delete;
  Journal(const Journal&) = delete;
  ~Journal();

  // Writes or rewrites the record, atomically and flushed.
  Result<void> record(const InstallRecord& record);
  Result<void> record(const RestoreRecord& record);

 private:
  Journal(fs::path file, platform::FileLock activity) : file_(std::move(file)), activity_(std::move(activity)) {}
  Result<void> write(const std::string& text);

  fs::path file_;
  bool written_ = false;
  platform::FileLock activity_;
};

// The activity lock alone, shared: for commands that leave part files but
// move nothing ("backup_make").
Result<platform::FileLock> hold_activity(const fs::path& data_dir);

// Start-up recovery as described above. Never fails: what cannot be mended
// now stays for the next start.
void recover_interrupted_work(const fs::path& data_dir);

}  // namespace kestrava
