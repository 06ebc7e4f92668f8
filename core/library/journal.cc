#include "core/library/journal.h"


#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/file_read.h"
#include "core/base/fileops.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/library/backup.h"

namespace kestrava {
namespace {

using nlohmann::json;

fs::path journal_folder(const fs::path& data_dir) { return data_dir / "journal"; }

bool exists_itself(const fs::path& path) { return platform::file_status(path, platform::Links::keep).has_value(); }

Result<platform::FileLock> activity_lock(const fs::path& data_dir, platform::LockKind kind, bool wait) {
  std::error_code ec;
  fs::create_directories(journal_folder(data_dir), ec);
  if (ec) return fail(system_error(ec));
  return platform::lock_path(journal_folder(data_dir) / "lock", kind, wait);
}

Result<json> path_text(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
  return json(path.native());
}

std::optional<fs::path> path_at(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return fs::path(it->get<std::string>());
}

bool named_like(const fs::path& path, std::string_view prefix) {
  return path.filename().native().starts_with(prefix);
}

// The staging folder never reached its place: every copy moved aside goes
// back where its place is empty, the last moved first; then the staging
// copy goes.
bool undo_install(const fs::path& staging, const std::vector<JournalMove>& aside) {
  bool whole = true;
  for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
    if (exists_itself(it->to) && !exists_itself(it->from) && !move_path(it->to, it->from)) whole = false;
  }
  if (whole && exists_itself(staging) && !remove_path(staging)) whole = false;
  return whole;
}

bool recover_install(const json& record) {
  const auto staging = path_at(record, "staging");
  const auto destination = path_at(record, "destination");
  const auto staged = record.find("staged");
  const auto aside_list = record.find("aside");
  // Only a staging folder of our own naming is ever removed.
  if (!staging || !named_like(*staging, "kestrava-new-") || !destination || staged == record.end() || !staged->is_boolean() ||
      aside_list == record.end() || !aside_list->is_array())
    return false;
  std::vector<JournalMove> aside;
  for (const auto& move : *aside_list) {
    if (!move.is_object()) return false;
    const auto from = path_at(move, "from");
    const auto to = path_at(move, "to");
    if (!from || !to) return false;
    aside.push_back({*from, *to});
  }
  if (!staged->get<bool>()) return !exists_itself(*staging) || remove_path(*staging).has_value();
  if (!exists_itself(*staging)) return true;  // the new copy is in place
  // With the staging folder still there, something at the destination is
  // either the old copy not yet moved aside or the start of a copying move
  // (a destination on another disk); the latter goes.
  const bool old_in_place = std::any_of(aside.begin(), aside.end(), [&](const JournalMove& move) {
    return move.from == *destination && !exists_itself(move.to);
  });
  if (!old_in_place && exists_itself(*destination) && !remove_path(*destination)) return false;
  return undo_install(*staging, aside);
}

bool recover_restore(const json& record) {
  const auto profile = path_at(record, "profile");
  if (!profile) return false;
  bool whole = true;
  for (const auto item : kProfileItems) {
    const fs::path here = *profile / item;
    const fs::path fresh = *profile / (std::string(item) + ".kestrava-new");
    const fs::path old = *profile / (std::string(item) + ".kestrava-old");
    if (!exists_itself(here) && exists_itself(old) && platform::rename_path(old, here) != 0) {
      whole = false;
      continue;
    }
    for (const auto& leftover : {fresh, old}) {
      if (exists_itself(leftover) && !remove_path(leftover)) whole = false;
    }
  }
  return whole;
}

bool recover_record(const fs::path& file) {
  auto text = read_file_bytes(file);
  if (!text) return false;
  const json record = json::parse(*text, nullptr, false);
  if (!record.is_object() || !record.contains("command") || !record["command"].is_string()) return false;
  const std::string& command = record["command"].get_ref<const std::string&>();
  if (command == "install_opened") return recover_install(record);
  if (command == "backup_restore") return recover_restore(record);
  return false;
}

// Every entry of folder for which wanted says so, removed; errors skipped.
template <class Wanted>
void remove_entries(const fs::path& folder, Wanted wanted) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (wanted(it->path())) found.push_back(it->path());
  }
  for (const auto& path : found) (void)remove_path(path);
}

void remove_abandoned_temp_dirs() {
  const fs::path base = system_temp_dir();
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temp_dir_name(it->path().filename().native())) continue;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    auto lock = platform::lock_path(it->path(), platform::LockKind::exclusive, false);
    if (lock && lock->held()) (void)remove_path(it->path());
  }
}

// Records first, oldest first; then the leftovers no record names. Only
// while no other instance installs, backs up or restores.
void recover_journal(const fs::path& data_dir) {
  auto activity = activity_lock(data_dir, platform::LockKind::exclusive, false);
  if (!activity || !activity->held()) return;
  const fs::path folder = journal_folder(data_dir);
  std::vector<fs::path> records;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") records.push_back(it->path());
  }
  std::sort(records.begin(), records.end());
  for (const auto& record : records) {
    if (recover_record(record) && remove_path(record)) (void)platform::sync_folder(folder);
  }
  remove_entries(folder, is_atomic_sibling);
  remove_entries(data_dir / "backups", [](const fs::path& path) {
    std::error_code kind_ec;
    return path.extension() == ".part" && fs::is_regular_file(fs::symlink_status(path, kind_ec));
  });
}

// write_atomic siblings of sets.json and config.json. One may be another
// process's write under way: only those of a file whose lock is free are
// leftovers.
void remove_abandoned_siblings(const fs::path& data_dir) {
  for (const auto& target : {data_dir / "sets.json", data_dir / "config.json"}) {
    const std::string prefix = atomic_sibling(target).filename().native() + "-";
    const auto ours = [&](const fs::path& path) {
      return is_atomic_sibling(path) && path.filename().native().starts_with(prefix);
    };
    bool any = false;
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end && !any; it.increment(ec)) any = ours(it->path());
    if (!any) continue;
    auto update = lock_for_update(target, false);
    if (update && update->held()) remove_entries(data_dir, ours);
  }
}

}  // namespace

Result<platform::FileLock> hold_activity(const fs::path& data_dir) {
  return activity_lock(data_dir, platform::LockKind::shared, true);
}

Result<Journal> Journal::begin(const fs::path& data_dir) {
  auto activity = hold_activity(data_dir);
  if (!activity) return fail(activity.error());
  static std::atomic<unsigned> counter{0};
  // The process id and a counter keep two writers' records apart even within
  // one millisecond.
  const std::string name = file_stamp() + "-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(++counter);
  return Journal(journal_folder(data_dir) / name, std::move(*activity));
}

Journal::Journal(Journal&& other) noexcept
    : file_(std::exchange(other.file_, {})),
      written_(std::exchange(other.written_, false)),
      activity_(std::move(other.activity_)) {}

Journal::~Journal() {
  if (!written_) return;
  if (remove_path(file_)) (void)platform::sync_folder(file_.parent_path());
}

Result<void> Journal::write(const std::string& text) {
  if (auto written = write_atomic(file_, text); !written) return std::unexpected(written.error());
  written_ = true;
  return {};
}

Result<void> Journal::record(const InstallRecord& record) {
  json aside = json::array();
  for (const auto& move : record.aside) {
    auto from = path_text(move.from);
    auto to = path_text(move.to);
    if (!from || !to) return fail(from ? to.error() : from.error());
    aside.push_back(json{{"from", std::move(*from)}, {"to", std::move(*to)}});
  }
  auto staging = path_text(record.staging);
  auto destination = path_text(record.destination);
  if (!staging || !destination) return fail(staging ? destination.error() : staging.error());
  if (!file_.native().ends_with(".json")) file_ += "-install.json";
  return write(json{{"command", "install_opened"},
                    {"staging", std::move(*staging)},
                    {"staged", record.staged},
                    {"destination", std::move(*destination)},
                    {"aside", std::move(aside)}}
                   .dump());
}

Result<void> Journal::record(const RestoreRecord& record) {
  auto profile = path_text(record.profile);
  if (!profile) return fail(profile.error());
  if (!file_.native().ends_with(".json")) file_ += "-restore.json";
  return write(json{{"command", "backup_restore"}, {"profile", std::move(*profile)}}.dump());
}

void recover_interrupted_work(const fs::path& data_dir) {
  std::error_code ec;
  // No journal folder: no install, backup or restore ever ran here, and
  // recovery makes nothing in a data folder that has nothing to mend.
  if (fs::is_directory(journal_folder(data_dir), ec)) recover_journal(data_dir);
  remove_abandoned_siblings(data_dir);
  remove_abandoned_temp_dirs();
}

}  // namespace kestrava
