// The journal of the two commands that move the player's mods and save items
// ("install_opened" and "backup_restore"), and the start-up recovery that
// finishes or undoes what a killed run of them left behind, then removes the
// program's other leftovers.
//
// Where: the data folder's "journal" folder. Each running command that moves
// the player's files keeps one record there, "{stamp}-{process id}-{n}-
// {kind}.json" (n counts the process's records), written with write_atomic
// (flushed, folder flushed) before its first move and removed (folder
// flushed) when the command ends.
// Records are UTF-8 JSON objects. A path is a string of its bytes, or, where
// its bytes are not UTF-8, {"hex": TEXT} with every byte as two lower-case
// hex digits, so any name the file system holds is recorded as it is.
//   {"command": "install_opened", "staging": PATH, "staged": BOOL,
//    "destination": PATH, "partial": PATH, "placing": BOOL,
//    "aside": [{"from": PATH, "to": PATH, "partial": PATH, "back": PATH,
//               "copying": BOOL, "returning": BOOL}, ...]}
//     written before the staging copy (staged false) and again once the copy
//     is whole (staged true); "aside" lists every existing copy of the mod
//     and its place in "replaced", in the order they are moved. The partial
//     names (partial_path) are where a move across file systems copies to:
//     "partial" of an aside copy is beside its "to", "back" beside its
//     "from" (for putting it back), the top-level "partial" beside the
//     destination. Each flag is written before the copy it names starts
//     (only where a rename was refused): "copying" a copy aside,
//     "returning" a copy back, "placing" the copy of the staging folder to
//     the destination. Records of the previous release have none of the
//     partial names and flags.
//   {"command": "backup_restore", "profile": PATH}
//     written after the unpacking and the "before-restore" backup, before
//     the first item is touched; the items and their "ITEM.kestrava-new" and
//     "ITEM.kestrava-old" siblings are those of the profile.
//   {"command": "uninstall" | "loader_remove", "from": PATH, "to": PATH,
//    "partial": PATH}
//     a move into "removed", written only when it has to copy across file
//     systems, before the copy starts.
// "journal/lock" is the activity lock: installs, backups and the moves above
// hold it shared while they run; a restore holds it exclusive from before
// its "before-restore" backup to its end, so no other install, backup or
// restore (nor the clean-up of interrupted items a backup begins with)
// touches the profile meanwhile; recovery takes it exclusive without
// waiting.
//
// What recovery trusts: a record is outside input like any file. It acts
// only on paths of the shapes the program makes, inside the folders it owns
// or manages: the data folder, the chosen game's folder and its profiles
// (asked for only when a record is there). A destination is an entry of the
// game's "mods" or of a profile's "mods" or "sites"; a staging folder is
// named "kestrava-new-*" beside that folder; a copy moved aside comes from
// an entry of the same game's or profile's "mods", "kestrava-off" or
// "sites" and goes to an entry of the data folder's "replaced"; a removed
// mod comes from the game's "mods", a profile's "mods" or "kestrava-off",
// and version.dll from the game folder itself; every partial name is the
// one partial_path gives for its place; a restore's profile is one of the
// game's profiles. Paths are compared as written, component by component.
// A record naming anything else stays untouched, for the user to see.
//
// Recovery, case by case:
// - Another instance holds the activity lock (it is installing, backing up
//   or restoring): records, part files and moved-aside items are left for a
//   later start; only temporary folders are looked at (below).
// - A move recorded as copying is finished where its target exists (the
//   target is given its name only once whole, so what is left of the source
//   goes) and undone where it does not (the partial copy goes; the source
//   is whole). A move not so recorded was a rename, whole either way.
// - Install record, not staged: the staging copy may be partial; it is
//   removed. Nothing was moved yet.
// - Install record, staged, staging folder gone: the new copy is in place;
//   the copies moved aside stay in "replaced", as after any install.
// - Install record, staged, "placing", destination there: the new copy
//   reached its place whole; what is left of the staging folder goes.
// - Install record, staged, staging folder there otherwise: the new copy
//   never reached its place, so the install is undone: each move aside is
//   first finished or undone as above, then each copy in "replaced" goes
//   back where its place is empty (last moved first; a copy back recorded
//   as "returning" is settled the same way, in its own direction), then the
//   staging folder is removed. The game has its old copy.
// - Previous release's install record, staged, staging folder there: as
//   that release did it (a partial copy at the destination is removed
//   unless the destination still holds the old copy; the copies go back
//   where their places are empty; the staging folder is removed).
// - Restore record: per item, one left only as "ITEM.kestrava-old" is put
//   back, then "ITEM.kestrava-new" and (beside a present item)
//   "ITEM.kestrava-old" are removed. Items restored before the kill stay
//   restored (the "before-restore" backup holds their earlier state), so
//   every item is whole, old or new.
// - Uninstall and loader_remove records: the move is finished or undone, so
//   the mod is whole in the game or whole in "removed".
// - A record that cannot be read, names a path it may not, or whose
//   recovery fails, stays for the next start; the others go on.
// - Then: "*.part" files in "backups" (a backup cut off while written) and
//   write_atomic siblings ("*.kestrava-tmp-XXXXXX") in the journal folder,
//   and partial copies (partial_path's names) in "replaced" and "removed"
//   are removed: one under its partial name is never whole (loader_install
//   keeps the old version.dll that way, under the activity lock, with no
//   record). Siblings of "sets.json" and "config.json" in the data folder go
//   too, whatever other instances do, when neither the file's update lock
//   nor the sibling's own lock shows a writer.
// - Always: folders "kestrava-XXXXXX" in the system's temporary folder are
//   removed when their own lock can be taken (a live TempDir holds it).
//
// Thread safety: Journal values belong to one thread; recovery runs before
// the first command.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/platform.h"
#include "core/base/user_error.h"
#include "core/library/game.h"

namespace kestrava {

namespace fs = std::filesystem;

struct JournalMove {
  fs::path from;
  fs::path to;
  fs::path partial = {};  // partial_path(to): where a copy to "to" is made
  fs::path back = {};     // partial_path(from): where a copy back is made
  bool copying = false;    // a copy to "to" has started
  bool returning = false;  // a copy back to "from" has started
};

struct InstallRecord {
  fs::path staging;      // "kestrava-new-{stamp}" beside the destination's folder
  bool staged = false;   // the staging copy is whole
  fs::path destination;  // where the new copy goes
  std::vector<JournalMove> aside;  // existing copies into "replaced", in order
  fs::path partial = {};  // partial_path(destination)
  bool placing = false;   // the staging copy is being copied to the destination
};

struct RestoreRecord {
  fs::path profile;
};

// A move into "removed" across file systems.
struct MoveRecord {
  std::string command;  // "uninstall" or "loader_remove"
  fs::path from;
  fs::path to;
  fs::path partial;  // partial_path(to)
};

// The folders besides the data folder that recovery may change.
struct ManagedFolders {
  fs::path game_dir;               // empty when no game is known
  std::vector<fs::path> profiles;  // the game's profiles
};

// One command's record; removed when the value is destroyed.
class Journal {
 public:
  // Takes the activity lock (waiting while a recovery, or a holder of the
  // other kind, runs): shared for an install, exclusive for a restore;
  // writes nothing yet.
  static Result<Journal> begin(const fs::path& data_dir,
                               platform::LockKind activity = platform::LockKind::shared);
  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&&) = delete;
  Journal(const Journal&) = delete;
  ~Journal();

  // Writes or rewrites the record, atomically and flushed.
  Result<void> record(const InstallRecord& record);
  Result<void> record(const RestoreRecord& record);
  Result<void> record(const MoveRecord& record);
  // Leaves the record for the next start's recovery: for a command that
  // could not undo its own steps.
  void keep() { written_ = false; }

 private:
  Journal(fs::path file, platform::FileLock activity) : file_(std::move(file)), activity_(std::move(activity)) {}
  Result<void> write(const std::string& text, std::string_view kind);

  fs::path file_;
  bool written_ = false;
  platform::FileLock activity_;
};

// The activity lock alone, shared: for commands that leave part files but
// move nothing ("backup_make").
Result<platform::FileLock> hold_activity(const fs::path& data_dir);

// move_path_whole under a record of its own, written only when the move has
// to copy; with the activity lock held shared. For uninstall and
// loader_remove (command names the record).
Result<void> move_recorded(const fs::path& data_dir, const std::string& command, const fs::path& from,
                           const fs::path& to);

// A move made with move_path_whole, after a kill: finished where "to"
// exists (what is left of "from" goes), undone where it does not; the
// partial copy goes either way. Answers whether all of it went.
bool settle_move(const fs::path& from, const fs::path& to, const fs::path& partial);

// The undo case of recovery above, also for an install that fails: each
// move aside settled, then each copy in "replaced" put back where its place
// is empty, the last moved first, then the staging folder removed. Before a
// copy back starts it sets that move's returning and has rewrite record
// it. Answers whether all of it was done.
bool undo_install(InstallRecord& record, const std::function<Result<void>(const InstallRecord&)>& rewrite);

// Start-up recovery as described above. Never fails: what cannot be mended
// now stays for the next start. managed is asked (once) only when there is
// a record to mend; without it only the data folder is trusted.
void recover_interrupted_work(const fs::path& data_dir, const std::function<ManagedFolders()>& managed = {});

// The write_atomic siblings a killed write left beside the files the program
// writes in the game's folders: "settings.machine.toml" (and its kept copy)
// in every profile, "version.dll" in the game folder, "mod.toml" in every
// loader mod folder of its "mods". Only those their own lock shows dead
// (fileops' remove_abandoned_siblings), so it may run beside another
// instance's writes; run whenever the game record is built, before anything
// lists or checks those folders. Never fails.
void remove_abandoned_game_writes(const Game& game);

}  // namespace kestrava
