#include "core/library/journal.h"


#include <algorithm>
#include <array>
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

// A path as recorded: its bytes as a string where they are UTF-8, else
// {"hex": ...}, so that no name the file system holds is refused or changed.
json path_json(const fs::path& path) {
  const std::string& bytes = path.native();
  if (is_valid_utf8(bytes)) return json(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return json{{"hex", std::move(hex)}};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A recorded path; nothing for an empty one, one holding a NUL byte (no
// file system name does) or anything but the two forms path_json writes.
std::optional<fs::path> path_from(const json& value) {
  std::string bytes;
  if (value.is_string()) {
    bytes = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
    const std::string& hex = value["hex"].get_ref<const std::string&>();
    if (hex.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int high = hex_digit(hex[i]);
      const int low = hex_digit(hex[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes += static_cast<char>(high * 16 + low);
    }
  } else {
    return std::nullopt;
  }
  if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(std::move(bytes));
}

std::optional<fs::path> path_at(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  return path_from(*it);
}

std::optional<bool> flag_at(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool named_like(const fs::path& path, std::string_view prefix) {
  return path.filename().native().starts_with(prefix);
}

bool remove_if_there(const fs::path& path) {
  return !exists_itself(path) || remove_path(path).has_value();
}

json install_json(const InstallRecord& record) {
  json aside = json::array();
  for (const auto& move : record.aside) {
    aside.push_back(json{{"from", path_json(move.from)},
                         {"to", path_json(move.to)},
                         {"partial", path_json(move.partial)},
                         {"back", path_json(move.back)},
                         {"copying", move.copying},
                         {"returning", move.returning}});
  }
  return json{{"command", "install_opened"},
              {"staging", path_json(record.staging)},
              {"staged", record.staged},
              {"destination", path_json(record.destination)},
              {"partial", path_json(record.partial)},
              {"placing", record.placing},
              {"aside", std::move(aside)}};
}

// What recovery may touch: the data folder, and the game's folder and
// profiles, asked for once and only when a record needs them.
class Trusted {
 public:
  Trusted(fs::path data_dir, const std::function<ManagedFolders()>& managed)
      : data_(std::move(data_dir)), ask_(managed) {}
  const fs::path& data() const { return data_; }
  const ManagedFolders& managed() {
    if (!asked_ && ask_) folders_ = ask_();
    asked_ = true;
    return folders_;
  }

 private:
  fs::path data_;
  const std::function<ManagedFolders()>& ask_;
  bool asked_ = false;
  ManagedFolders folders_;
};

// The same components, as written.
bool same_path(const fs::path& a, const fs::path& b) {
  return !a.empty() && !b.empty() && path_within(a, b) && path_within(b, a);
}

// An entry directly inside folder, with a plain name ("." and ".." are none).
bool entry_of(const fs::path& path, const fs::path& folder) {
  if (folder.empty() || !path.has_filename()) return false;
  const std::string name = path.filename().native();
  return name != "." && name != ".." && same_path(path.parent_path(), folder);
}

bool entry_of_any(const fs::path& path, const fs::path& base, std::initializer_list<const char*> folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const char* folder) { return entry_of(path, base / folder); });
}

// The game folder or profile an install's destination lies in.
std::optional<fs::path> install_base(const fs::path& destination, Trusted& trusted) {
  const ManagedFolders& managed = trusted.managed();
  if (!managed.game_dir.empty() && entry_of(destination, managed.game_dir / "mods")) return managed.game_dir;
  for (const auto& profile : managed.profiles) {
    if (!profile.empty() && entry_of_any(destination, profile, {"mods", "sites"})) return profile;
  }
  return std::nullopt;
}

// Whether every path of an install record is one the install itself makes.
bool install_trusted(const InstallRecord& record, bool legacy, Trusted& trusted) {
  const auto base = install_base(record.destination, trusted);
  if (!base || !named_like(record.staging, "kestrava-new-") || !entry_of(record.staging, *base)) return false;
  if (!legacy && !same_path(record.partial, partial_path(record.destination))) return false;
  const fs::path replaced = trusted.data() / "replaced";
  return std::all_of(record.aside.begin(), record.aside.end(), [&](const JournalMove& move) {
    return entry_of_any(move.from, *base, {"mods", "kestrava-off", "sites"}) && entry_of(move.to, replaced) &&
           (legacy || (same_path(move.partial, partial_path(move.to)) && same_path(move.back, partial_path(move.from))));
  });
}

// The record's fields; nothing where one is missing or of the wrong kind.
// legacy tells a record of the previous release (no partial names).
std::optional<InstallRecord> install_from(const json& record, bool* legacy) {
  InstallRecord out;
  const auto staging = path_at(record, "staging");
  const auto destination = path_at(record, "destination");
  const auto staged = flag_at(record, "staged");
  const auto aside = record.find("aside");
  if (!staging || !destination || !staged || aside == record.end() || !aside->is_array()) return std::nullopt;
  *legacy = !record.contains("partial");
  out.staging = *staging;
  out.destination = *destination;
  out.staged = *staged;
  if (!*legacy) {
    const auto partial = path_at(record, "partial");
    const auto placing = flag_at(record, "placing");
    if (!partial || !placing) return std::nullopt;
    out.partial = *partial;
    out.placing = *placing;
  }
  for (const auto& move : *aside) {
    if (!move.is_object()) return std::nullopt;
    const auto from = path_at(move, "from");
    const auto to = path_at(move, "to");
    if (!from || !to) return std::nullopt;
    JournalMove parsed{*from, *to, {}, {}};
    if (!*legacy) {
      const auto partial = path_at(move, "partial");
      const auto back = path_at(move, "back");
      const auto copying = flag_at(move, "copying");
      const auto returning = flag_at(move, "returning");
      if (!partial || !back || !copying || !returning) return std::nullopt;
      parsed.partial = *partial;
      parsed.back = *back;
      parsed.copying = *copying;
      parsed.returning = *returning;
    }
    out.aside.push_back(std::move(parsed));
  }
  return out;
}

// The previous release's undo: a partial copy at the destination goes
// unless it still holds the old copy, every copy moved aside goes back
// where its place is empty, the last moved first; then the staging copy.
bool undo_legacy_install(const InstallRecord& record) {
  const bool old_in_place = std::any_of(record.aside.begin(), record.aside.end(), [&](const JournalMove& move) {
    return move.from == record.destination && !exists_itself(move.to);
  });
  if (!old_in_place && !remove_if_there(record.destination)) return false;
  bool whole = true;
  for (auto it = record.aside.rbegin(); it != record.aside.rend(); ++it) {
    if (exists_itself(it->to) && !exists_itself(it->from) && !move_path(it->to, it->from)) whole = false;
  }
  return whole && remove_if_there(record.staging);
}

bool recover_install(const json& json_record, const fs::path& file, Trusted& trusted) {
  bool legacy = false;
  auto record = install_from(json_record, &legacy);
  if (!record || !install_trusted(*record, legacy, trusted)) return false;
  if (!record->staged) return remove_if_there(record->staging);
  if (!exists_itself(record->staging)) return legacy || remove_if_there(record->partial);  // the new copy is in place
  if (legacy) return undo_legacy_install(*record);
  const auto rewrite = [&](const InstallRecord& changed) { return write_atomic(file, install_json(changed).dump()); };
  // The copy into place was given its name only once whole.
  if (record->placing && exists_itself(record->destination)) return remove_if_there(record->staging);
  // It never got that name: once an old copy is back at the destination, a
  // later start must not take it for the new one.
  if (record->placing) {
    record->placing = false;
    if (!rewrite(*record)) return false;
  }
  return undo_install(*record, rewrite);
}

bool recover_restore(const json& record, Trusted& trusted) {
  const auto profile = path_at(record, "profile");
  if (!profile) return false;
  const auto& profiles = trusted.managed().profiles;
  if (std::none_of(profiles.begin(), profiles.end(), [&](const fs::path& p) { return same_path(p, *profile); })) return false;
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

// Whether a move record's paths are those its command makes.
bool move_trusted(const std::string& command, const fs::path& from, const fs::path& to, const fs::path& partial,
                  Trusted& trusted) {
  const ManagedFolders& managed = trusted.managed();
  if (!same_path(partial, partial_path(to))) return false;
  if (!entry_of(to, trusted.data() / "removed")) return false;
  if (command == "loader_remove") return !managed.game_dir.empty() && same_path(from, managed.game_dir / "version.dll");
  if (!managed.game_dir.empty() && entry_of(from, managed.game_dir / "mods")) return true;
  return std::any_of(managed.profiles.begin(), managed.profiles.end(), [&](const fs::path& profile) {
    return !profile.empty() && entry_of_any(from, profile, {"mods", "kestrava-off"});
  });
}

bool recover_move(const json& record, const std::string& command, Trusted& trusted) {
  const auto from = path_at(record, "from");
  const auto to = path_at(record, "to");
  const auto partial = path_at(record, "partial");
  if (!from || !to || !partial || !move_trusted(command, *from, *to, *partial, trusted)) return false;
  return settle_move(*from, *to, *partial);
}

bool recover_record(const fs::path& file, Trusted& trusted) {
  auto text = read_file_bytes(file);
  if (!text) return false;
  const json record = json::parse(*text, nullptr, false);
  if (!record.is_object() || !record.contains("command") || !record["command"].is_string()) return false;
  const std::string& command = record["command"].get_ref<const std::string&>();
  if (command == "install_opened") return recover_install(record, file, trusted);
  if (command == "backup_restore") return recover_restore(record, trusted);
  if (command == "uninstall" || command == "loader_remove")
    return recover_move(record, command, trusted);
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
void recover_journal(const fs::path& data_dir, const std::function<ManagedFolders()>& managed) {
  Trusted trusted(data_dir, managed);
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
    if (recover_record(record, trusted) && remove_path(record)) (void)platform::sync_folder(folder);
  }
  remove_entries(folder, is_atomic_sibling);
  // A copy cut off under its partial name is never whole, whichever
  // record (or none, for loader_install's kept copy) it belonged to.
  for (const char* kept : {"replaced", "removed"}) {
    remove_entries(data_dir / kept, [](const fs::path& path) { return is_partial_path(path); });
  }
  remove_entries(data_dir / "backups", [](const fs::path& path) {
    std::error_code kind_ec;
    return path.extension() == ".part" && fs::is_regular_file(fs::symlink_status(path, kind_ec));
  });
}

// write_atomic siblings of sets.json and config.json. One may be another
// process's write under way: only those of a file whose lock is free, and
// that their own lock shows dead, are leftovers.
void remove_abandoned_data_siblings(const fs::path& data_dir) {
  for (const std::string_view target : {"sets.json", "config.json"}) {
    const std::string prefix = atomic_sibling(fs::path(target)).native() + "-";
    bool any = false;
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end && !any; it.increment(ec))
      any = is_atomic_sibling(it->path()) && it->path().filename().native().starts_with(prefix);
    if (!any) continue;
    auto update = lock_for_update(data_dir / target, false);
    if (update && update->held()) remove_abandoned_siblings(data_dir, std::span(&target, 1));
  }
}

}  // namespace

Result<platform::FileLock> hold_activity(const fs::path& data_dir) {
  return activity_lock(data_dir, platform::LockKind::shared, true);
}

Result<Journal> Journal::begin(const fs::path& data_dir, platform::LockKind activity_kind) {
  auto activity = activity_lock(data_dir, activity_kind, true);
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

Result<void> Journal::write(const std::string& text, std::string_view kind) {
  if (!file_.native().ends_with(".json")) file_ += "-" + std::string(kind) + ".json";
  if (auto written = write_atomic(file_, text); !written) return std::unexpected(written.error());
  written_ = true;
  return {};
}

Result<void> Journal::record(const InstallRecord& record) { return write(install_json(record).dump(), "install"); }

Result<void> Journal::record(const RestoreRecord& record) {
  return write(json{{"command", "backup_restore"}, {"profile", path_json(record.profile)}}.dump(), "restore");
}

Result<void> Journal::record(const MoveRecord& record) {
  return write(json{{"command", record.command},
                    {"from", path_json(record.from)},
                    {"to", path_json(record.to)},
                    {"partial", path_json(record.partial)}}
                   .dump(),
               record.command);
}

bool settle_move(const fs::path& from, const fs::path& to, const fs::path& partial) {
  bool whole = true;
  if (exists_itself(to) && exists_itself(from)) {
    whole = remove_path(from).has_value();
    if (whole && from.has_parent_path()) (void)platform::sync_folder(from.parent_path());
  }
  return remove_if_there(partial) && whole;
}

bool undo_install(InstallRecord& record, const std::function<Result<void>(const InstallRecord&)>& rewrite) {
  bool whole = remove_if_there(record.partial);
  // Only a move recorded as copying can have left its source and its
  // target both; one put back since is settled the other way below.
  for (const auto& move : record.aside) {
    if (move.copying && !move.returning) whole = settle_move(move.from, move.to, move.partial) && whole;
  }
  if (!whole) return false;
  for (auto it = record.aside.rbegin(); it != record.aside.rend(); ++it) {
    if (it->returning) whole = settle_move(it->to, it->from, it->back) && whole;
    if (exists_itself(it->from) || !exists_itself(it->to)) continue;
    const auto returning = [&]() -> Result<void> {
      it->returning = true;
      return rewrite(record);
    };
    if (!move_path_whole(it->to, it->from, it->back, returning)) whole = false;
  }
  return whole && remove_if_there(record.staging);
}

Result<void> move_recorded(const fs::path& data_dir, const std::string& command, const fs::path& from,
                           const fs::path& to) {
  auto journal = Journal::begin(data_dir);
  if (!journal) return std::unexpected(journal.error());
  const MoveRecord record{command, from, to, partial_path(to)};
  auto moved = move_path_whole(from, to, record.partial, [&] { return journal->record(record); });
  // The copy is whole but the rest of the source could not go: the next
  // start tries again.
  if (!moved && exists_itself(to) && exists_itself(from)) journal->keep();
  return moved;
}

void recover_interrupted_work(const fs::path& data_dir, const std::function<ManagedFolders()>& managed) {
  std::error_code ec;
  // No journal folder: no install, backup or restore ever ran here, and
  // recovery makes nothing in a data folder that has nothing to mend.
  if (fs::is_directory(journal_folder(data_dir), ec)) recover_journal(data_dir, managed);
  remove_abandoned_data_siblings(data_dir);
  remove_abandoned_temp_dirs();
}

void remove_abandoned_game_writes(const Game& game) {
  static constexpr std::array<std::string_view, 2> kProfileFiles = {"settings.machine.toml",
                                                                    "settings.machine.toml.kestrava-backup"};
  static constexpr std::array<std::string_view, 1> kGameFiles = {"version.dll"};
  static constexpr std::array<std::string_view, 1> kLoaderModFiles = {"mod.toml"};
  std::vector<fs::path> profiles = game.profiles;
  if (!game.profile.empty() && !contains_path(game.profile, profiles)) profiles.push_back(game.profile);
  for (const auto& profile : profiles) remove_abandoned_siblings(profile, kProfileFiles);
  if (game.dir.empty()) return;
  remove_abandoned_siblings(game.dir, kGameFiles);
  std::error_code ec;
  for (fs::directory_iterator it(game.dir / "mods", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) remove_abandoned_siblings(it->path(), kLoaderModFiles);
  }
}

}  // namespace kestrava
