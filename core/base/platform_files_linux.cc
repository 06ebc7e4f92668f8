// Linux forms of the platform layer's file functions (see platform.h).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>
#include <utility>

#include "core/base/platform.h"
#include "core/base/text.h"

namespace kestrava::platform {
namespace {

// Reads, writes, locks, copies and renames through raw descriptors, and answers failures as errno
// values, or as Result errors from OutputFile and TreeWriter. New files and private folders are
// created first and then locked through lock_as_named, while remove_if_unlocked deletes a file
// only after taking the same flock. The returned FileLock therefore has to live as long as the
// entry must survive a cleaner. TreeWriter walks down from one root descriptor, keeps the last
// folder open and hands out OutputFile objects for the files in it. Where cleanup runs between a
// failed call and the return, errno is saved first.
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

// Closes its descriptor on each way out of a scope. A returned errno is read before the destructor
// runs, so that close cannot change the reported error.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor skips the close and the caller becomes the owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens only a regular file, without blocking, so a FIFO or device in its
// place is refused unread (EISDIR for a folder, EINVAL for the rest). The
// caller owns the descriptor; *size is the file's size at opening.
std::expected<int, int> open_regular_fd(const std::filesystem::path& path, uint64_t* size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat st;
  // The type is checked on the open descriptor rather than on the path, so the file checked is the
  // one that will be read, even if the name changes meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  *size = static_cast<uint64_t>(st.st_size);
  return fd.release();
}

// Writes every byte: 0 or the errno of the failure. A short write is
// continued, so a full disk answers its own error on the next call.
int write_all_bytes(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Continues after the bytes already taken: of 10 bytes, a write that accepts 4 is followed by
    // one for the 6 starting at offset 4.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Takes fd's exclusive lock, waiting, then checks that path still names the
// locked file. A cleaner removes a file or folder only while it holds that
// lock, so one made and then removed before the lock was taken answers
// ESTALE: its maker tries another name.
int lock_as_named(int fd, const std::filesystem::path& path) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks: cleaners cannot lock the file either, so
    // they leave it alone.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) break;
    return errno;
  }
  struct stat held, named;
  if (::fstat(fd, &held) != 0) return errno;
  // lstat does not follow a link, so a link put in the file's place compares as a different file.
  // A missing name means the entry was removed before the lock was taken, hence ESTALE.
  if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? ESTALE : errno;
  // Inode numbers are unique only within one file system, so the device has to match too.
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 0 : ESTALE;
}

}  // namespace

// Tries unlink first, which removes a link itself and not what it points to. Linux answers EISDIR
// for a folder, and only then is rmdir tried; it removes empty folders only.
int remove_entry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return 0;
  if (errno != EISDIR) return errno;
  if (::rmdir(path.c_str()) == 0) return 0;
  // rmdir may report a folder with entries as either error, so callers have just ENOTEMPTY to test
  // for.
  return errno == EEXIST ? ENOTEMPTY : errno;
}

std::expected<std::vector<std::string>, int> folder_names(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  // On success the listing owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  std::vector<std::string> names;
  int err = 0;
  // An allocation failure is turned into ENOMEM here so that the listing is still closed below.
  try {
    for (;;) {
      // readdir answers null both at the end and on failure, and leaves errno alone at the end.
      // Clearing it before each call tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (!entry) {
        err = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  ::closedir(listing);
  if (err != 0) return std::unexpected(err);
  return names;
}

std::expected<FileStatus, int> file_status(const std::filesystem::path& path, Links links) {
  struct stat st;
  const int rc = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(errno);
  // The mask keeps the permission, set-id and sticky bits and drops the type: 0100644 becomes
  // 0644. The kind can be link only when links are not followed.
  return FileStatus{kind_of(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mtim,
                    static_cast<uint32_t>(st.st_mode & 07777)};
}

// Reads up to limit bytes. The size at opening is reported beside the bytes and may differ from
// their count, because of the limit or because the file changed meanwhile.
std::expected<RegularFileRead, int> read_regular_file(const std::filesystem::path& path, uint64_t limit,
                                                      uint64_t refuse_above) {
  uint64_t size = 0;
  const auto opened = open_regular_fd(path, &size);
  if (!opened) return std::unexpected(opened.error());
  const Fd fd(*opened);
  RegularFileRead read{{}, size};
  // Still a success: the caller sees empty bytes and a size above its own bound, and nothing was
  // read.
  if (read.size_at_open > refuse_above) return read;
  char buffer[65536];
  while (read.bytes.size() < limit) {
    // Never asks for more than is left of the limit: with a limit of 100000 and full reads, the
    // requests are 65536 and then 34464 bytes.
    const uint64_t want = std::min<uint64_t>(sizeof buffer, limit - read.bytes.size());
    const ssize_t n = ::read(fd.get(), buffer, static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    read.bytes.append(buffer, static_cast<size_t>(n));
  }
  return read;
}

// On success path_template holds the name really used and the lock is still held. The lock is
// taken before the first byte is written, so a cleaner that respects it cannot remove a
// half-written file.
std::expected<FileLock, int> write_new_file_synced(std::string& path_template, std::string_view bytes) {
  const std::string pattern = path_template;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // mkostemp overwrites the placeholder characters in place, so each new attempt needs the
    // pattern restored.
    path_template = pattern;
    const int fd = ::mkostemp(path_template.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    FileLock lock(fd);
    int err = lock_as_named(fd, path_template);
    if (err == ESTALE) continue;  // swept before it was locked: nothing of it is left
    if (err == 0) err = write_all_bytes(fd, bytes);
    // mkostemp creates the file with mode 0600. fchmod sets the final mode exactly, whatever the
    // umask is.
    if (err == 0 && ::fchmod(fd, 0644) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Each step above runs only while err is 0, so the first failure is the one reported, and the
    // file is then unlinked.
    if (err == 0) return lock;
    ::unlink(path_template.c_str());
    return std::unexpected(err);
  }
  return std::unexpected(EEXIST);
}

// The cleaner's side of lock_as_named. The lock is held until fd goes out of scope, after the
// unlink, so a maker waiting for it finds the name gone and gets ESTALE.
int remove_if_unlocked(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO under this name would wait for a writer before the type
  // check could refuse it.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  struct stat held, named;
  if (::fstat(fd.get(), &held) != 0) return errno;
  if (!S_ISREG(held.st_mode)) return EINVAL;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;  // EWOULDBLOCK: its writer lives
  }
  // Removed by name only while the name is still the file locked here.
  if (::lstat(path.c_str(), &named) != 0) return errno;
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return ESTALE;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int rename_path(const std::filesystem::path& source, const std::filesystem::path& target) {
  return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& target) {
  // The kernel checks for the target and renames in one step. EINVAL can mean that the file system
  // lacks this flag and ENOSYS that the kernel lacks the call; those two lead to the fallback
  // below.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    // link fails with EEXIST when the target exists, so it keeps the no-replace rule for anything
    // but folders, which cannot be hard-linked.
    if (::link(source.c_str(), target.c_str()) == 0) {
      ::unlink(source.c_str());
      return 0;
    }
    // These errors can mean that the file system has no hard links, so the rename below is tried
    // instead; others are final.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  }
  // A plain rename would replace an existing file or an empty folder. lstat also counts a dangling
  // link as an existing target.
  if (::lstat(target.c_str(), &st) == 0) return EEXIST;
  return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// EEXIST tells the caller to try another name. It covers a name already taken as well as a folder
// swept between mkdir and the lock.
std::expected<FileLock, int> make_locked_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(errno);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno == ENOENT ? EEXIST : errno);  // already swept
  FileLock lock(fd);
  const int err = lock_as_named(fd, path);
  if (err == ESTALE) return std::unexpected(EEXIST);
  if (err != 0) {
    ::rmdir(path.c_str());
    return std::unexpected(err);
  }
  return lock;
}

// Creates the target exclusively, so true means that this call made it and EEXIST that something
// was already there.
std::expected<bool, int> claim_copy_target(const std::filesystem::path& source, const std::filesystem::path& target) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
    return false;  // copy_tree reports these (or skips them) without creating anything
  const int rc = S_ISDIR(st.st_mode) ? ::mkdir(target.c_str(), 0777)
                                     : ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (rc < 0) return std::unexpected(errno);
  // For a folder rc is mkdir's 0 and not a descriptor; closing it would close standard input.
  if (!S_ISDIR(st.st_mode)) ::close(rc);
  return true;
}

int copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& target, uint32_t mode) {
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  // O_TRUNC is left out on purpose: if both paths name one file, for example through a hard link,
  // it would empty the source before the check below.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  // Cut the target only once it is known not to be the source itself.
  struct stat from, to;
  int err = 0;
  if (::fstat(in, &from) != 0 || ::fstat(out, &to) != 0)
    err = errno;
  else if (from.st_dev == to.st_dev && from.st_ino == to.st_ino)
    err = EEXIST;
  else if (::ftruncate(out, 0) != 0)
    err = errno;
  std::array<char, 64 * 1024> buffer;
  while (err == 0) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = errno;
    if (got <= 0) break;
    err = write_all_bytes(out, std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  // The requested mode is set only after all bytes are written; until then a newly created target
  // is open to its owner alone. fchmod also bypasses the umask.
  if (err == 0 && ::fchmod(out, mode & 07777) != 0) err = errno;
  // Some file systems report a failed write only at close, so its result counts unless an earlier
  // error is already held.
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  return err;
}

int create_empty_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int sync_file(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

std::expected<InputFile, int> InputFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return InputFile(fd, static_cast<uint64_t>(st.st_size));
}

// The descriptor released by open_regular_fd passes to the InputFile, whose destructor closes it.
std::expected<InputFile, int> InputFile::open_regular(const std::filesystem::path& path) {
  uint64_t size = 0;
  const auto fd = open_regular_fd(path, &size);
  if (!fd) return std::unexpected(fd.error());
  return InputFile(*fd, size);
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_at_open_(other.size_at_open_) {}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(handle_);
}

// May fill less than the buffer; 0 means the end of the file, or an empty buffer.
std::expected<size_t, int> InputFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// pread leaves the file position alone, so these calls can be mixed with read without disturbing
// its sequence.
std::expected<size_t, int> InputFile::read_at(uint64_t offset, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::pread(handle_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<ReadDescriptor, int> ReadDescriptor::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return ReadDescriptor(fd);
}

ReadDescriptor::ReadDescriptor(ReadDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadDescriptor::~ReadDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int ReadDescriptor::release() { return std::exchange(fd_, -1); }

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(handle_);
}

Result<void> OutputFile::write(std::string_view bytes) {
  if (const int err = write_all_bytes(handle_, bytes); err != 0) return std::unexpected(system_error(err));
  return {};
}

// The handle is cleared first, so a second call does nothing and the destructor does not close
// again. On Linux the descriptor is gone even after EINTR; a retry could close one that another
// thread has just opened. The destructor drops close errors, so a caller that needs them must call
// this.
Result<void> OutputFile::close() {
  const int fd = std::exchange(handle_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(system_error(errno));
  return {};
}

Result<TreeWriter> TreeWriter::open(const std::filesystem::path& destination) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return std::unexpected(system_error(ec));
  const int root = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return std::unexpected(system_error(errno));
  return TreeWriter(destination, root);
}

TreeWriter::TreeWriter(TreeWriter&& other) noexcept
    : destination_(std::move(other.destination_)),
      root_(std::exchange(other.root_, -1)),
      cached_(std::exchange(other.cached_, -1)),
      cached_path_(std::move(other.cached_path_)) {}

TreeWriter::~TreeWriter() {
  if (cached_ >= 0) ::close(cached_);
  if (root_ >= 0) ::close(root_);
}

Result<void> TreeWriter::make_folder(const std::filesystem::path& relative) {
  if (too_long(relative)) return std::unexpected(system_error(ENAMETOOLONG));
  auto folder = open_folder(relative);
  if (!folder) return std::unexpected(folder.error());
  return {};
}

Result<OutputFile> TreeWriter::create_file(const std::filesystem::path& relative) {
  if (too_long(relative)) {
    return std::unexpected(user_error(display_path(destination_ / relative), system_message(ENAMETOOLONG)));
  }
  // The descriptor stays with the TreeWriter and must not be closed here. A file at the top level
  // has an empty parent path, which gives the root.
  auto parent = open_folder(relative.parent_path());
  if (!parent) return std::unexpected(parent.error());
  const std::string name = relative.filename().native();
  const int file =
      ::openat(*parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (file < 0) return std::unexpected(user_error(display_path(destination_ / relative), system_message(errno)));
  return OutputFile(file);
}

bool TreeWriter::too_long(const std::filesystem::path& relative) const {
  // Counts the separator, and >= leaves room for the ending NUL. With PATH_MAX at 4096 and a
  // destination of 100 bytes, a relative path of 3994 passes and 3995 is refused. The walk in
  // open_folder passes single names, so the kernel would not notice the full length.
  return destination_.native().size() + 1 + relative.native().size() >= PATH_MAX;
}

// A handle on the folder (kept open for the next entry), creating each
// missing component on the way.
Result<int> TreeWriter::open_folder(const std::filesystem::path& relative) {
  if (relative.empty()) return root_;
  if (cached_ >= 0 && relative == cached_path_) return cached_;
  // current is the descriptor this walk must close, and stays -1 while at is still the root. For
  // a/b, a is opened from the root, b from a, and then a is closed.
  int current = -1;
  int at = root_;
  for (const auto& part : relative) {
    const std::string name = part.native();
    if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      if (current >= 0) ::close(current);
      return std::unexpected(system_error(err));
    }
    // EEXIST above does not say what exists; this open accepts only a real folder, not a file or a
    // link.
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      if (current >= 0) ::close(current);
      return std::unexpected(system_error(err));
    }
    if (current >= 0) ::close(current);
    current = next;
    at = current;
  }
  // The old folder is dropped only once the whole walk has succeeded, so a failure leaves the
  // cache usable. A descriptor returned earlier for another folder ends here, so callers must not
  // keep one across calls.
  if (cached_ >= 0) ::close(cached_);
  cached_ = current;
  cached_path_ = relative;
  return cached_;
}

}  // namespace kestrava::platform
