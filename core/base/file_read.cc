/*
 * Both reads end in one bounded platform call, whose error code becomes the caller's error.
 */
#include "core/base/file_read.h"
#include "core/base/platform.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kestrava {

Result<std::string> read_file_prefix(const std::filesystem::path& path, uint64_t limit) {
  auto read = platform::read_regular_file(path, limit);
  if (!read) return std::unexpected(system_error(read.error()));
  // Without the move the whole text would be copied, since it is a member of read.
  return std::move(read->bytes);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  return read_file_prefix(path, std::numeric_limits<uint64_t>::max());
}

}  // namespace kestrava
