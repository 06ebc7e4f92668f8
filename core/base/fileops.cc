#include "core/base/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "core/base/text.h"

namespace kestrava {
namespace {

UserError errno_error() { return system_error(errno); }

// Writes every byte: 0 or the errno of the failure. A short write is
// continued, so a full disk answers its own error on the next call.
int write_all_bytes(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (const int err = write_all_bytes(fd, bytes); err != 0) return std::unexpected(system_error(err));
  return {};
}

// Splits a path text into components at "/" and "\"; empty components kept
// out so "a//b" and "a/b" compare equal.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// An empty path names nothing; joined with a name it would become a path
// relative to the working folder, so every operation refuses it.
bool refuse_empty(const fs::path& path) { return path.empty(); }

// Writers of one target share its fixed temporary sibling, so they take
// turns. Targets are spread over a fixed set of mutexes by their absolute,
// normalised path; two targets rarely share one and never wait long.
std::mutex& writer_lock(const fs::path& target) {
  static std::array<std::mutex, 64> locks;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  return locks[std::hash<std::string>{}(key.lexically_normal().native()) % locks.size()];
}

// rename that never replaces an existing target: 0 or the errno of the
// failure. File systems that do not know RENAME_NOREPLACE get a hard link
// (also no-replace) for files, and a check before a plain rename for folders.
int rename_no_replace(const fs::path& source, const fs::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(source.c_str(), target.c_str()) == 0) {
      ::unlink(source.c_str());
      return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  }
  if (::lstat(target.c_str(), &st) == 0) return EEXIST;
  return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Creates the top of a move's copy exclusively, so a failed copy removes
// only what it made itself and never a target that appeared meanwhile.
// Answers whether it made the target, or the errno of the failure.
std::expected<bool, int> claim_copy_target(const fs::path& source, const fs::path& target) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
    return false;  // copy_tree reports these (or skips them) without creating anything
  const int rc = S_ISDIR(st.st_mode) ? ::mkdir(target.c_str(), 0777)
                                     : ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (rc < 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) ::close(rc);
  return true;
}

// Copies one regular file over target (replacing it), with the source's
// permission bits: 0 or the errno of the failure, so a full disk reads as
// one and not as a generic input/output error.
int copy_file_bytes(const fs::path& source, const fs::path& target, mode_t mode) {
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  // Cut the target only once it is known not to be the source itself.
  struct stat from, to;
  int err = 0;
  if (::fstat(in, &from) != 0 || ::fstat(out, &to) != 0) err = errno;
  else if (from.st_dev == to.st_dev && from.st_ino == to.st_ino) err = EEXIST;
  else if (::ftruncate(out, 0) != 0) err = errno;
  std::array<char, 64 * 1024> buffer;
  while (err == 0) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = errno;
    if (got <= 0) break;
    err = write_all_bytes(out, std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  if (err == 0 && ::fchmod(out, mode & 07777) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  return err;
}

}  // namespace

fs::path atomic_sibling(const fs::path& target) {
  fs::path sibling = target;
  sibling.replace_extension("kestrava-tmp");
  return sibling;
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  if (refuse_empty(target)) return std::unexpected(system_error(ENOENT));
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec));
  }
  const fs::path sibling = atomic_sibling(target);
  std::lock_guard lock(writer_lock(target));
  const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error());
  auto written = write_all(fd, bytes);
  // Flush before the rename so a crash never leaves the target half-written.
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_error());
  if (::close(fd) != 0 && written) written = std::unexpected(errno_error());
  if (!written) return written;
  if (::rename(sibling.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(sibling.c_str());
    return std::unexpected(user_error("could not write " + display_path(target), system_message(err)));
  }
  return {};
}

Result<void> copy_tree(const fs::path& source, const fs::path& target) {
  if (refuse_empty(source) || refuse_empty(target)) return std::unexpected(system_error(ENOENT));
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0)
    return std::unexpected(user_error(display_path(source), system_message(errno)));
  if (S_ISLNK(st.st_mode)) return fail(display_path(source) + " is a link, which is not copied");
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(system_error(ec));
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(system_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(system_error(ec));
      if (auto copied = copy_tree(it->path(), target / it->path().filename()); !copied) return copied;
    }
    if (ec) return std::unexpected(system_error(ec));
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {};  // FIFOs, sockets and devices are not mod files
  if (const int err = copy_file_bytes(source, target, st.st_mode); err != 0)
    return std::unexpected(user_error("copying " + display_path(source), system_message(err)));
  return {};
}

Result<void> remove_path(const fs::path& path) {
  if (refuse_empty(path)) return std::unexpected(system_error(ENOENT));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_error());
    return {};
  }
  std::error_code ec;
  fs::remove_all(path, ec);  // removes links inside as links
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

Result<void> move_path(const fs::path& source, const fs::path& target) {
  if (refuse_empty(source) || refuse_empty(target)) return std::unexpected(system_error(ENOENT));
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return fail(display_path(target) + " already exists");
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec));
  }
  const int err = rename_no_replace(source, target);
  if (err == 0) return {};
  // Something (also a dangling link) took the target's name meanwhile.
  if (err == EEXIST || err == ENOTEMPTY) return fail(display_path(target) + " already exists");
  // A folder into its own tree: a copy would never end.
  if (err == EINVAL) return std::unexpected(user_error("could not move " + display_path(source), system_message(err)));
  // Refused for want of rights: the source could not be deleted after a copy
  // either, and a copy would leave the mod in two places, half of it moved.
  if (err == EACCES || err == EPERM || err == EROFS || err == EBUSY)
    return std::unexpected(user_error("could not move " + display_path(source), system_message(err)));
  // Across file systems (or wherever else the rename is refused): copy, then delete.
  const auto claimed = claim_copy_target(source, target);
  if (!claimed && claimed.error() == EEXIST) return fail(display_path(target) + " already exists");
  if (!claimed) return std::unexpected(user_error("could not move " + display_path(source), system_message(claimed.error())));
  if (auto copied = copy_tree(source, target); !copied) {
    if (*claimed) (void)remove_path(target);  // made by this copy alone
    return std::unexpected(copied.error().over("could not move " + display_path(source)));
  }
  // A failure here leaves the complete copy at the target and what is left of
  // the source; the copy is never removed.
  return remove_path(source);
}

bool path_order_less(std::string_view a, std::string_view b) {
  const auto ca = components(a);
  const auto cb = components(b);
  const size_t n = std::min(ca.size(), cb.size());
  for (size_t i = 0; i < n; ++i) {
    if (ca[i] != cb[i]) return ca[i] < cb[i];  // string_view compares as unsigned bytes
  }
  return ca.size() < cb.size();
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
      std::error_code sec;
      const auto status = it->symlink_status(sec);
      if (sec) continue;
      // Regular files only: a FIFO or socket in a profile must never be
      // opened by a caller (it would block).
      if (fs::is_directory(status)) {
        pending.push_back(dir / it->path().filename());
      } else if (fs::is_regular_file(status)) {
        result.push_back(dir / it->path().filename());
      }
    }
  }
  std::sort(result.begin(), result.end(), [](const fs::path& x, const fs::path& y) {
    return path_order_less(x.native(), y.native());
  });
  return result;
}

uint64_t size_of_path(const fs::path& path) {
  struct stat st;
  if (refuse_empty(path) || ::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  uint64_t total = 0;
  for (const auto& file : walk_files(path)) {
    if (::stat(file.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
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

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)remove_path(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)remove_path(path_);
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
    if (::mkdir(path.c_str(), 0700) == 0) return TempDir(path);
    if (errno != EEXIST) return std::unexpected(system_error(errno));
  }
  return std::unexpected(system_error(EEXIST));
}

}  // namespace kestrava
