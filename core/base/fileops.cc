#include "core/base/fileops.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <ctime>
#include <new>
#include <random>
#include <thread>

#include "core/base/platform.h"
#include "core/base/text.h"

namespace kestrava {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The next component of path at or after *at, empty components skipped (so
// "a//b" and "a/b" compare equal); *at moves past it. Empty at the end.
std::string_view next_component(std::string_view path, size_t* at) {
  size_t start = *at;
  while (start < path.size() && is_separator(path[start])) ++start;
  size_t end = start;
  while (end < path.size() && !is_separator(path[end])) ++end;
  *at = end;
  return path.substr(start, end - start);
}

// An empty path names nothing; joined with a name it would become a path
// relative to the working folder, so every operation refuses it.
bool refuse_empty(const fs::path& path) { return path.empty(); }

// A sibling's name: atomic_sibling's (ending in ".kestrava-tmp"), then "-"
// and six random characters.
constexpr std::string_view kSiblingMark = ".kestrava-tmp-";
constexpr size_t kSiblingRandomChars = 6;

constexpr std::string_view kPartialMark = ".kestrava-partial";

}  // namespace

fs::path atomic_sibling(const fs::path& target) {
  fs::path sibling = target;
  sibling.replace_extension("kestrava-tmp");
  return sibling;
}

bool is_atomic_sibling(const fs::path& path) {
  const std::string name = path.filename().native();
  const size_t at = name.rfind(kSiblingMark);
  return at != std::string::npos && name.size() - at == kSiblingMark.size() + kSiblingRandomChars;
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  if (refuse_empty(target)) return std::unexpected(system_error(ENOENT));
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec));
  }
  // A sibling of this write's own: writers in other threads or processes
  // never truncate or rename away each other's file. Flushed before the
  // rename so a crash never leaves the target half-written.
  // Its own lock is held to the end, so a cleaner never takes a sibling
  // whose write is under way.
  std::string sibling = atomic_sibling(target).native() + "-" + std::string(kSiblingRandomChars, 'X');
  const auto sibling_lock = platform::write_new_file_synced(sibling, bytes);
  if (!sibling_lock) return std::unexpected(system_error(sibling_lock.error()));
  if (const int err = platform::rename_path(sibling, target); err != 0) {
    (void)platform::remove_file(sibling);
    return std::unexpected(user_error("could not write " + display_path(target), system_message(err)));
  }
  // The rename itself reaches the disk only with its folder.
  if (auto synced = platform::sync_folder(target.parent_path()); !synced)
    return std::unexpected(synced.error().over("could not write " + display_path(target)));
  return {};
}

void remove_abandoned_siblings(const fs::path& folder, std::span<const std::string_view> targets) {
  if (refuse_empty(folder)) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_atomic_sibling(path)) continue;
    const std::string name = path.filename().native();
    const bool of_target = std::any_of(targets.begin(), targets.end(), [&](std::string_view target) {
      return name.starts_with(atomic_sibling(fs::path(target)).native() + "-");
    });
    if (of_target) (void)platform::remove_if_unlocked(path);  // a live write keeps its sibling locked
  }
}

Result<platform::FileLock> lock_for_update(const fs::path& target, bool wait) {
  if (refuse_empty(target)) return std::unexpected(system_error(ENOENT));
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec));
  }
  fs::path lock_file = target;
  lock_file += ".lock";
  return platform::lock_path(lock_file, platform::LockKind::exclusive, wait);
}

namespace {

// One folder of a tree walk: the names still to visit and how long the walk's
// path texts were when it was entered.
struct WalkLevel {
  std::vector<std::string> names;
  size_t next = 0;
  size_t source_size = 0;
  size_t target_size = 0;
};

// The names in a folder, through the platform layer: the library's own
// listing ends the program when it runs out of memory.
Result<std::vector<std::string>> folder_names(const std::string& folder) {
  auto names = platform::folder_names(folder);
  if (!names) return std::unexpected(system_error(names.error()));
  return std::move(*names);
}

void descend(std::string& path, const std::string& name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

// Tree walks keep one path text per side, grown by a name on the way down
// and cut back on the way up, and per level only its names: a path object
// per level would hold every component of every level again, so a download
// one file thousands of folders deep took memory in the square of its depth.
Result<void> copy_folder_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(system_error(ec));
  std::string from = source.native();
  std::string to = target.native();
  std::deque<WalkLevel> levels;
  auto enter = [&]() -> Result<void> {
    auto names = folder_names(from);
    if (!names) return std::unexpected(names.error());
    levels.push_back({std::move(*names), 0, from.size(), to.size()});
    return {};
  };
  if (auto entered = enter(); !entered) return entered;
  while (!levels.empty()) {
    WalkLevel& level = levels.back();
    from.resize(level.source_size);
    to.resize(level.target_size);
    if (level.next == level.names.size()) {
      levels.pop_back();
      continue;
    }
    const std::string& name = level.names[level.next++];
    descend(from, name);
    descend(to, name);
    const auto status = platform::file_status(from, platform::Links::keep);
    if (!status) return std::unexpected(user_error(display_path(from), system_message(status.error())));
    if (status->kind == platform::FileKind::link) return fail(display_path(from) + " is a link, which is not copied");
    if (status->kind == platform::FileKind::folder) {
      fs::create_directory(fs::path(to), ec);
      if (ec) return std::unexpected(system_error(ec));
      if (auto entered = enter(); !entered) return entered;
    } else if (status->kind == platform::FileKind::regular) {
      if (const int err = platform::copy_file_bytes(from, to, status->mode); err != 0)
        return std::unexpected(user_error("copying " + display_path(from), system_message(err)));
    }  // FIFOs, sockets and devices are not mod files
  }
  return {};
}

// A depth-first walk of the tree under folder with one path text, as
// above: visit(path) answers whether to enter path as a folder (or the
// error that ends the walk), leave(path) runs once a folder's entries are
// done, the top folder's too.
template <typename Visit, typename Leave>
Result<void> walk_folder(const fs::path& folder, Visit&& visit, Leave&& leave) {
  std::string path;
  path.reserve(folder.native().size() + 4096);
  path = folder.native();
  std::deque<WalkLevel> levels;
  auto enter = [&]() -> Result<void> {
    auto names = folder_names(path);
    if (!names) return std::unexpected(names.error());
    levels.push_back({std::move(*names), 0, path.size(), 0});
    return {};
  };
  if (auto entered = enter(); !entered) return entered;
  while (!levels.empty()) {
    WalkLevel& level = levels.back();
    path.resize(level.source_size);
    if (level.next == level.names.size()) {
      levels.pop_back();
      if (auto left = leave(path); !left) return left;
      continue;
    }
    descend(path, level.names[level.next++]);
    const Result<bool> into = visit(path);
    if (!into) return std::unexpected(into.error());
    if (*into) {
      if (auto entered = enter(); !entered) return entered;
    }
  }
  return {};
}

// Each step removes the entry itself, and only a folder that still holds
// entries is listed and entered, so the removal allocates little beyond the
// names: it also runs after a copy has used up the memory.
Result<void> remove_folder_tree(const fs::path& folder) {
  const auto remove = [](const std::string& path) -> Result<bool> {
    // Links are removed as links, never followed.
    const int err = platform::remove_entry(path);
    if (err == ENOTEMPTY) return true;
    if (err != 0 && err != ENOENT) return std::unexpected(system_error(err));
    return false;
  };
  const auto remove_emptied = [](const std::string& path) -> Result<void> {
    if (const int err = platform::remove_entry(path); err != 0) return std::unexpected(system_error(err));
    return {};
  };
  return walk_folder(folder, remove, remove_emptied);
}

// Out of memory is an error like any other: these run in destructors and
// after failures, where an exception would end the program.
template <typename Body>
Result<void> without_throwing(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(system_error(ENOMEM));
  }
}

}  // namespace

Result<void> copy_tree(const fs::path& source, const fs::path& target) {
  if (refuse_empty(source) || refuse_empty(target)) return std::unexpected(system_error(ENOENT));
  return without_throwing([&]() -> Result<void> {
    const auto status = platform::file_status(source, platform::Links::keep);
    if (!status) return std::unexpected(user_error(display_path(source), system_message(status.error())));
    if (status->kind == platform::FileKind::link) return fail(display_path(source) + " is a link, which is not copied");
    if (status->kind == platform::FileKind::folder) return copy_folder_tree(source, target);
    if (status->kind != platform::FileKind::regular) return {};  // FIFOs, sockets and devices are not mod files
    if (const int err = platform::copy_file_bytes(source, target, status->mode); err != 0)
      return std::unexpected(user_error("copying " + display_path(source), system_message(err)));
    return {};
  });
}

Result<void> remove_path(const fs::path& path) {
  if (refuse_empty(path)) return std::unexpected(system_error(ENOENT));
  return without_throwing([&]() -> Result<void> {
    const auto status = platform::file_status(path, platform::Links::keep);
    if (!status || status->kind != platform::FileKind::folder) {
      if (const int err = platform::remove_file(path); err != 0) return std::unexpected(system_error(err));
      return {};
    }
    return remove_folder_tree(path);
  });
}

namespace {

std::string move_failure(const fs::path& source) { return "could not move " + display_path(source); }

// A move's or copy's target must be free; its folder is made.
Result<void> free_target(const fs::path& target) {
  if (platform::file_status(target, platform::Links::follow)) return fail(display_path(target) + " already exists");
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec));
  }
  return {};
}

// The first steps of both moves: the target must be free, its folder is
// made, and a rename is tried. Answers 0 when the rename moved it, EXDEV
// when a copy has to follow, or the error that ends the move.
Result<int> try_rename(const fs::path& source, const fs::path& target) {
  if (refuse_empty(source) || refuse_empty(target)) return std::unexpected(system_error(ENOENT));
  if (auto free = free_target(target); !free) return std::unexpected(free.error());
  const int err = platform::rename_no_replace(source, target);
  if (err == 0) return 0;
  // Something (also a dangling link) took the target's name meanwhile.
  if (err == EEXIST || err == ENOTEMPTY) return fail(display_path(target) + " already exists");
  // A folder into its own tree: a copy would never end.
  if (err == EINVAL) return std::unexpected(user_error(move_failure(source), system_message(err)));
  // Refused for want of rights: the source could not be deleted after a copy
  // either, and a copy would leave the mod in two places, half of it moved.
  if (err == EACCES || err == EPERM || err == EROFS || err == EBUSY)
    return std::unexpected(user_error(move_failure(source), system_message(err)));
  // Across file systems (or wherever else the rename is refused): a copy.
  return EXDEV;
}

// Copies source to target, which must not exist; a failed copy removes only
// what it made itself. Errors but "already exists" go under over.
Result<void> copy_claimed(const fs::path& source, const fs::path& target, const std::string& over) {
  const auto claimed = platform::claim_copy_target(source, target);
  if (!claimed && claimed.error() == EEXIST) return fail(display_path(target) + " already exists");
  if (!claimed)
    return std::unexpected(user_error(over.empty() ? "copying " + display_path(source) : over, system_message(claimed.error())));
  if (auto copied = copy_tree(source, target); !copied) {
    if (*claimed) (void)remove_path(target);  // made by this copy alone
    return std::unexpected(over.empty() ? copied.error() : copied.error().over(over));
  }
  return {};
}

// A regular file flushed to the disk; answers whether path is a folder.
Result<bool> sync_entry(const std::string& path) {
  const auto status = platform::file_status(path, platform::Links::keep);
  if (!status) return std::unexpected(system_error(status.error()));
  if (status->kind == platform::FileKind::folder) return true;
  if (status->kind == platform::FileKind::regular) {
    if (const int err = platform::sync_file(path); err != 0) return std::unexpected(system_error(err));
  }
  return false;
}

// Every file and folder of a tree flushed to the disk, folders after what
// they hold.
Result<void> sync_tree(const fs::path& path) {
  const auto folder = sync_entry(path.native());
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return {};
  return walk_folder(path, sync_entry, [](const std::string& done) { return platform::sync_folder(done); });
}

// The partial copy made whole, flushed and given its final name. Errors
// but "already exists" go under over (none when empty).
Result<void> copy_then_rename(const fs::path& source, const fs::path& target, const fs::path& partial,
                              const std::string& over) {
  if (auto copied = copy_claimed(source, partial, over); !copied) return copied;
  auto placed = sync_tree(partial);
  if (placed) {
    if (const int err = platform::rename_no_replace(partial, target); err == EEXIST || err == ENOTEMPTY) {
      (void)remove_path(partial);
      return fail(display_path(target) + " already exists");
    } else if (err != 0) {
      placed = std::unexpected(system_error(err));
    }
  }
  if (!placed) {
    (void)remove_path(partial);
    return std::unexpected(over.empty() ? placed.error() : placed.error().over(over));
  }
  return platform::sync_folder(target.parent_path());
}

}  // namespace

Result<void> move_path(const fs::path& source, const fs::path& target) {
  const auto renamed = try_rename(source, target);
  if (!renamed) return std::unexpected(renamed.error());
  if (*renamed == 0) return {};
  if (auto copied = copy_claimed(source, target, move_failure(source)); !copied) return copied;
  // A failure here leaves the complete copy at the target and what is left of
  // the source; the copy is never removed.
  return remove_path(source);
}

fs::path partial_path(const fs::path& target) {
  constexpr size_t kNameMax = 255;
  constexpr std::string_view kMark = kPartialMark;
  std::string name = target.filename().native();
  const size_t room = kNameMax - 1 - kMark.size();
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return target.parent_path() / ("." + name + std::string(kMark));
}

bool is_partial_path(const fs::path& path) {
  const std::string name = path.filename().native();
  return name.size() > 1 + std::string_view(kPartialMark).size() && name.starts_with('.') && name.ends_with(kPartialMark);
}

Result<void> move_path_whole(const fs::path& source, const fs::path& target, const fs::path& partial,
                             const std::function<Result<void>()>& before_copy) {
  const auto renamed = try_rename(source, target);
  if (!renamed) return std::unexpected(renamed.error());
  if (*renamed == 0) return {};
  if (refuse_empty(partial)) return std::unexpected(system_error(ENOENT));
  if (before_copy) {
    if (auto ready = before_copy(); !ready) return ready;
  }
  if (auto copied = copy_then_rename(source, target, partial, move_failure(source)); !copied) return copied;
  if (auto removed = remove_path(source); !removed) return removed;
  return source.has_parent_path() ? platform::sync_folder(source.parent_path()) : Result<void>{};
}

Result<void> copy_whole(const fs::path& source, const fs::path& target, const fs::path& partial) {
  if (refuse_empty(source) || refuse_empty(target) || refuse_empty(partial)) return std::unexpected(system_error(ENOENT));
  if (auto free = free_target(target); !free) return free;
  return copy_then_rename(source, target, partial, "");
}

// Walks both texts in place: a sort calls this n log n times, so it makes
// no lists of components. The bytes both texts share up to the last
// separator before they differ are the same components in both, so the walk
// starts there: paths of one folder differ only in their last component.
bool path_order_less(std::string_view a, std::string_view b) {
  const size_t common = static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  size_t start = common;
  while (start > 0 && !is_separator(a[start - 1])) --start;
  size_t at_a = start, at_b = start;
  for (;;) {
    const std::string_view ca = next_component(a, &at_a);
    const std::string_view cb = next_component(b, &at_b);
    if (ca.empty() || cb.empty()) return ca.empty() && !cb.empty();  // a prefix path first
    if (ca != cb) return ca < cb;  // string_view compares as unsigned bytes
  }
}

bool path_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

std::vector<fs::path> walk_files(const fs::path& folder) {
  std::vector<fs::path> result;
  if (refuse_empty(folder)) return result;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The entry's own kind, from the listing where the file system gives
      // one (a stat only where it does not): links are skipped before the
      // kind of anything else is asked, so no link is followed.
      std::error_code sec;
      if (it->is_symlink(sec) || sec) continue;
      // Regular files only: a FIFO or socket in a profile must never be
      // opened by a caller (it would block).
      // The listing's own path is the visited folder joined with the name.
      if (it->is_directory(sec)) {
        pending.push_back(it->path());
      } else if (!sec && it->is_regular_file(sec)) {
        result.push_back(it->path());
      }
    }
  }
  std::sort(result.begin(), result.end(), [](const fs::path& x, const fs::path& y) {
    return path_order_less(x.native(), y.native());
  });
  return result;
}

uint64_t size_of_path(const fs::path& path) {
  if (refuse_empty(path)) return 0;
  const auto status = platform::file_status(path, platform::Links::follow);
  if (!status) return 0;
  if (status->kind == platform::FileKind::regular) return status->size;
  if (status->kind != platform::FileKind::folder) return 0;
  uint64_t total = 0;
  for (const auto& file : walk_files(path)) {
    if (const auto file_status = platform::file_status(file, platform::Links::follow)) total += file_status->size;
  }
  return total;
}

std::string file_stamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[80];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}

fs::path fresh_stamped_path(const fs::path& folder, std::string_view before, std::string_view after) {
  for (;;) {
    fs::path candidate = folder / (std::string(before) + file_stamp() + std::string(after));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

fs::path system_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return fs::path(tmp);
  return fs::path("/tmp");
}

// The owner's folder goes with it; a failure (even out of memory) leaves it
// for the start-up sweep rather than end the program from a destructor.
namespace {
void remove_quietly(const fs::path& path) noexcept {
  try {
    (void)remove_path(path);
  } catch (...) {
  }
}
}  // namespace

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_quietly(path_);
    path_ = std::exchange(other.path_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_quietly(path_);
}

bool is_temp_dir_name(std::string_view name) {
  constexpr std::string_view prefix = "kestrava-";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

Result<TempDir> make_temp_dir() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937_64 random(device());
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  const fs::path base = system_temp_dir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "kestrava-";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    const fs::path path = base / name;
    // Locked from its making, for the folder's life: a cleaner that cannot
    // take the lock leaves the folder alone.
    auto lock = platform::make_locked_private_folder(path);
    if (!lock && lock.error() == EEXIST) continue;
    if (!lock) return std::unexpected(system_error(lock.error()));
    return TempDir(path, std::move(*lock));
  }
  return std::unexpected(system_error(EEXIST));
}

}  // namespace kestrava
