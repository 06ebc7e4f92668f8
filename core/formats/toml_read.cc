#include "core/formats/toml_read.h"

#include <cerrno>

#include "core/base/platform.h"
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
  const uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  auto read = platform::read_regular_file(path, limit, max_bytes);
  if (!read) return std::unexpected(TomlFileError{TomlFileFault::unreadable, system_message(read.error())});
  if (read->size_at_open > max_bytes)
    return std::unexpected(TomlFileError{TomlFileFault::too_large, std::to_string(read->size_at_open) + " bytes"});
  // The file may grow while it is read; the bound holds all the same.
  if (read->bytes.size() > max_bytes)
    return std::unexpected(TomlFileError{TomlFileFault::too_large, std::to_string(read->bytes.size()) + " bytes"});
  return std::move(read->bytes);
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
