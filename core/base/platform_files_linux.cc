// Linux forms of the platform layer's file functions (see platform.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/platform.h"

namespace kestrava::platform {
namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<FileStatus> file_status(const std::filesystem::path& path, Links links) {
  struct stat st;
  const int rc = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return FileStatus{kind_of(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mtim};
}

std::expected<RegularFileRead, int> read_regular_file(const std::filesystem::path& path, uint64_t limit,
                                                     uint64_t refuse_above) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  RegularFileRead read{{}, static_cast<uint64_t>(st.st_size)};
  if (read.size_at_open > refuse_above) return read;
  char buffer[65536];
  while (read.bytes.size() < limit) {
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

}  // namespace kestrava::platform
