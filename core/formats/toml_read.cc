#include "core/formats/toml_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/text.h"
#include "core/base/user_error.h"

namespace kestrava {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// Reads at most max_bytes; a longer file is refused before its bytes are read.
// Opened without blocking, so a FIFO in place of the file cannot stall a
// check; anything but a regular file is refused before it is read.
std::expected<std::string, TomlFileError> read_bounded(const std::filesystem::path& path, uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(TomlFileError{TomlFileFault::unreadable, system_message(errno)});
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno != 0 && !S_ISDIR(st.st_mode) ? errno : EISDIR;
    ::close(fd);
    return std::unexpected(TomlFileError{TomlFileFault::unreadable, system_message(err)});
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(TomlFileError{TomlFileFault::too_large, std::to_string(st.st_size) + " bytes"});
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(TomlFileError{TomlFileFault::unreadable, system_message(err)});
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read; the bound holds all the same.
    if (bytes.size() > max_bytes) {
      ::close(fd);
      return std::unexpected(TomlFileError{TomlFileFault::too_large, std::to_string(bytes.size()) + " bytes"});
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string_view strip_leading_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  const std::string_view body = strip_leading_boms(text);
  try {
    return toml::parse(body);
  } catch (const toml::parse_error& error) {
    return std::unexpected(trim(error.description()));
  } catch (const std::exception& error) {
    return std::unexpected(trim(error.what()));
  }
}

std::string toml_file_error_text(const TomlFileError& error) {
  switch (error.fault) {
    case TomlFileFault::unreadable: return "This file is missing.";
    case TomlFileFault::too_large:
      return "Over " + std::to_string(kMaxTomlFileBytes / (1024 * 1024)) + " MB, too big to read as TOML.";
    case TomlFileFault::not_utf8: return "Not saved as UTF-8 text.";
    case TomlFileFault::not_toml: return "Not valid TOML: " + error.detail;
  }
  return "This file is missing.";
}

std::expected<toml::table, TomlFileError> load_toml_file(const std::filesystem::path& path, uint64_t max_bytes) {
  auto bytes = read_bounded(path, max_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_valid_utf8(*bytes)) return std::unexpected(TomlFileError{TomlFileFault::not_utf8, {}});
  auto table = parse_toml(*bytes);
  if (!table) return std::unexpected(TomlFileError{TomlFileFault::not_toml, table.error()});
  return std::move(*table);
}

toml::table load_toml_table_or_empty(const std::filesystem::path& path, uint64_t max_bytes) {
  auto table = load_toml_file(path, max_bytes);
  if (!table) return {};
  return std::move(*table);
}

const std::string* toml_string(const toml::node* node) {
  if (node == nullptr || node->type() != toml::node_type::string) return nullptr;
  return &node->as_string()->get();
}

std::optional<int64_t> toml_integer(const toml::node* node) {
  if (node == nullptr || node->type() != toml::node_type::integer) return std::nullopt;
  return node->as_integer()->get();
}

std::optional<double> toml_float(const toml::node* node) {
  if (node == nullptr || node->type() != toml::node_type::floating_point) return std::nullopt;
  return node->as_floating_point()->get();
}

std::optional<bool> toml_bool(const toml::node* node) {
  if (node == nullptr || node->type() != toml::node_type::boolean) return std::nullopt;
  return node->as_boolean()->get();
}

}  // namespace kestrava
