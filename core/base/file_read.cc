#include "core/base/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kestrava {

Result<std::string> read_file_prefix(const std::filesystem::path& path, uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    const uint64_t want = std::min<uint64_t>(sizeof buffer, limit - out.size());
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_error(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  return read_file_prefix(path, std::numeric_limits<uint64_t>::max());
}

}  // namespace kestrava
