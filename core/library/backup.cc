#include "core/library/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/base/fileops.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/formats/unpack.h"
#include "core/formats/zip_write.h"
#include "core/library/journal.h"

namespace kestrava {
namespace {

bool exists_itself(const fs::path& path) { return platform::file_status(path, platform::Links::keep).has_value(); }

// A file's entry name: its path below the profile as text, "/" throughout.
std::string entry_name(const fs::path& file, const fs::path& profile) {
  std::string name = lossy_utf8(file.lexically_relative(profile).native());
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// A single plain file name: no separator, root, drive or parent reference.
bool is_single_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// A restore ended by a crash between moving an item aside and moving its copy
// in leaves the item only as "ITEM.kestrava-old": it goes back to its place
// before anything reads the profile, so no backup misses it and no restore
// removes it as a leftover. An old item beside a restored one is the state
// the interrupted restore's own before-restore backup holds; it is removed.
Result<void> put_back_interrupted_items(const fs::path& profile) {
  for (const auto item : kProfileItems) {
    const fs::path destination = profile / item;
    const fs::path old = profile / (std::string(item) + ".kestrava-old");
    if (!exists_itself(old)) continue;
    if (exists_itself(destination)) {
      if (auto removed = remove_path(old); !removed) return std::unexpected(removed.error());
    } else if (::rename(old.c_str(), destination.c_str()) != 0) {
      return fail(user_error("could not put back " + display_path(destination), system_message(errno)));
    }
  }
  return {};
}

Result<void> restore_item(const fs::path& unpacked, const fs::path& profile, std::string_view item,
                          const RestoreSteps& steps) {
  const fs::path source = unpacked / item;
  const fs::path destination = profile / item;
  // An item the backup does not hold stays as it is.
  if (!exists_itself(source)) return {};
  const fs::path fresh = profile / (std::string(item) + ".kestrava-new");
  const fs::path old = profile / (std::string(item) + ".kestrava-old");
  for (const auto& leftover : {fresh, old}) {
    if (exists_itself(leftover)) {
      if (auto removed = remove_path(leftover); !removed) return std::unexpected(removed.error());
    }
  }
  if (auto copied = copy_tree(source, fresh); !copied) return std::unexpected(copied.error());
  const bool had_item = exists_itself(destination);
  if (had_item) {
    if (auto moved = steps.rename(destination, old); !moved) return std::unexpected(moved.error());
  }
  if (auto moved = steps.rename(fresh, destination); !moved) {
    if (had_item) (void)steps.rename(old, destination);
    return std::unexpected(moved.error());
  }
  if (had_item) {
    if (auto removed = remove_path(old); !removed) return std::unexpected(removed.error());
  }
  return {};
}

// make_backup's work, under an activity lock the caller holds: shared for a
// backup of its own, exclusive within a restore.
Result<fs::path> write_backup(const fs::path& profile, const fs::path& data_dir, std::string_view reason) {
  if (auto put_back = put_back_interrupted_items(profile); !put_back) return fail(put_back.error());
  const fs::path target = fresh_stamped_path(data_dir / "backups", "", "-" + std::string(reason) + ".zip");
  auto writer = ZipWriter::create(target);
  if (!writer) return fail(writer.error());
  std::error_code ec;
  for (const auto item : kProfileItems) {
    const fs::path path = profile / item;
    std::vector<fs::path> files;
    if (fs::is_regular_file(path, ec)) {
      files.push_back(path);
    } else {
      files = walk_files(path);
    }
    for (const auto& file : files) {
      // ZIP64 from the start: a save may grow past 4 GiB while it is read.
      if (auto added = writer->add_file(entry_name(file, profile), file, ZipEntryOptions{.zip64 = true}); !added)
        return fail(added.error());
    }
  }
  if (auto finished = writer->finish(); !finished) return fail(finished.error());
  return target;
}

// What a backup needs before its lock is taken: a profile and "backups".
Result<void> prepare_backup(const fs::path& profile, const fs::path& data_dir) {
  std::error_code ec;
  if (profile.empty() || !fs::is_directory(profile, ec))
    return fail("There is no Loam Vale profile to back up yet. Start the game once first.");
  fs::create_directories(data_dir / "backups", ec);
  if (ec) return fail(system_error(ec));
  return {};
}

}  // namespace

Result<fs::path> make_backup(const fs::path& profile, const fs::path& data_dir, std::string_view reason) {
  if (auto prepared = prepare_backup(profile, data_dir); !prepared) return fail(prepared.error());
  // Start-up recovery removes part files only while no backup is written,
  // and a running restore keeps this backup (and its clean-up of interrupted
  // items) waiting.
  auto activity = hold_activity(data_dir);
  if (!activity) return fail(activity.error());
  return write_backup(profile, data_dir, reason);
}

UnpackLimits backup_unpack_limits(uint64_t max_bytes) {
  return UnpackLimits{.max_entries = UINT64_MAX,
                      .max_bytes = max_bytes,
                      .too_many_entries = "This backup holds more files than can be restored.",
                      .too_many_bytes = "Stopped: this backup unpacks to more than the disk has free."};
}

RestoreSteps default_restore_steps(const UnpackLimits& limits) {
  return RestoreSteps{
      [limits](const fs::path& archive, const fs::path& destination) {
        return unpack_archive(archive, destination, limits);
      },
      [](const fs::path& from, const fs::path& to) -> Result<void> {
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error(errno));
        return {};
      }};
}

RestoreSteps default_restore_steps() {
  // Backups are written without a size limit, so the one bound of their
  // unpacking is the disk it lands on; a bomb still stops there.
  RestoreSteps steps = default_restore_steps(backup_unpack_limits(0));
  steps.unpack = [](const fs::path& archive, const fs::path& destination) {
    const uint64_t free = platform::free_disk_bytes(destination).value_or(UINT64_MAX);
    return unpack_archive(archive, destination, backup_unpack_limits(free));
  };
  return steps;
}

Result<fs::path> restore_backup(const fs::path& profile, const fs::path& data_dir, std::string_view name,
                                const RestoreSteps& steps) {
  const fs::path backup = data_dir / "backups" / std::string(name);
  std::error_code ec;
  if (!is_single_component(name) || !fs::is_regular_file(backup, ec)) return fail("That backup is no longer there.");
  auto unpacked = make_temp_dir();
  if (!unpacked) return fail(unpacked.error());
  if (auto done = steps.unpack(backup, unpacked->path()); !done) return fail(done.error());
  if (auto prepared = prepare_backup(profile, data_dir); !prepared) return fail(prepared.error());
  // Exclusive to the end: no other process's install, backup or restore,
  // nor a backup's putting back of items it finds moved aside, runs in the
  // middle of this restore.
  auto journal = Journal::begin(data_dir, platform::LockKind::exclusive);
  if (!journal) return fail(journal.error());
  auto before = write_backup(profile, data_dir, "before-restore");
  if (!before) return std::unexpected(before.error());
  if (auto recorded = journal->record(RestoreRecord{profile}); !recorded) return fail(recorded.error());
  for (const auto item : kProfileItems) {
    if (auto restored = restore_item(unpacked->path(), profile, item, steps); !restored) return fail(restored.error());
  }
  return before;
}

std::optional<BackupFile> next_backup_file(fs::directory_iterator& listing) {
  std::optional<BackupFile> found;
  while (!found && listing != fs::directory_iterator()) {
    const fs::directory_entry& entry = *listing;
    if (entry.path().extension() == ".zip") {
      std::error_code size_ec;
      const uint64_t bytes = entry.is_regular_file(size_ec) ? entry.file_size(size_ec) : 0;
      if (!size_ec)
        found = BackupFile{lossy_utf8(entry.path().native()), lossy_utf8(entry.path().filename().native()), bytes};
    }
    std::error_code ec;
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
  }
  return found;
}

std::vector<BackupFile> list_backups(const fs::path& data_dir) {
  std::vector<BackupFile> files;
  std::error_code ec;
  fs::directory_iterator listing(data_dir / "backups", ec);
  if (ec) return files;
  while (auto file = next_backup_file(listing)) files.push_back(std::move(*file));
  std::sort(files.begin(), files.end(), [](const BackupFile& a, const BackupFile& b) { return a.name > b.name; });
  return files;
}

}  // namespace kestrava
