#include "core/formats/toml_read.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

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

// Measures how deep a text nests without building anything, so that text
// too deep for the reader is refused before the reader sees it. Each
// component of a dotted key is one level, and so is each array (its
// elements lie one level below it); a table header's components count two
// levels each, since any of them may name an array of tables whose
// elements are one level further.
// Strings and comments are skipped as TOML defines them, so brackets and
// dots inside them count for nothing. Where the text is not TOML the count
// may go astray, but only after the point where the reader stops anyway.
class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {}

  // The line (from 1) where the nesting first goes deeper than limit.
  std::optional<size_t> first_too_deep(size_t limit) {
    size_t table_depth = 0;
    while (!at_end()) {
      skip_blank();
      if (at_end()) break;
      const char c = text_[pos_];
      if (c == '\n') {
        next_line();
      } else if (c == '#') {
        skip_to_line_end();
      } else if (c == '[') {
        ++pos_;
        const bool array = peek() == '[';
        if (array) ++pos_;
        table_depth = 2 * key_components();
        if (table_depth > limit) return line_;
        skip_to_line_end();
      } else {
        const size_t components = key_components();
        if (table_depth + components > limit) return line_;
        skip_blank();
        if (components > 0 && peek() == '=') {
          ++pos_;
          if (!value_fits(table_depth + components, limit)) return line_;
        }
        skip_to_line_end();
      }
    }
    return std::nullopt;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  void next_line() {
    ++pos_;
    ++line_;
  }
  void skip_blank() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
  }
  void skip_to_line_end() {
    while (!at_end() && text_[pos_] != '\n') ++pos_;
  }
  static bool is_key_char(char c) {
    return std::string_view(" \t\r\n.=[]{},#\"'").find(c) == std::string_view::npos && c != '\0';
  }

  // Skips the string that starts here: basic or literal, on one line or many.
  void skip_string() {
    const char quote = text_[pos_];
    const bool basic = quote == '"';
    if (peek(1) == quote && peek(2) == quote) {
      pos_ += 3;
      while (!at_end()) {
        const char c = text_[pos_];
        if (basic && c == '\\') {
          ++pos_;
          if (peek() == '\n') ++line_;
          if (!at_end()) ++pos_;
        } else if (c == quote && peek(1) == quote && peek(2) == quote) {
          pos_ += 3;
          // Up to two more quotes still belong to the string.
          for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++pos_;
          return;
        } else if (c == '\n') {
          next_line();
        } else {
          ++pos_;
        }
      }
      return;
    }
    ++pos_;
    while (!at_end() && text_[pos_] != '\n') {
      const char c = text_[pos_++];
      if (basic && c == '\\' && !at_end() && text_[pos_] != '\n') ++pos_;
      else if (c == quote) return;
    }
  }

  // Reads a key (bare or quoted parts joined by dots); answers its parts.
  size_t key_components() {
    size_t components = 0;
    for (;;) {
      skip_blank();
      const char c = peek();
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (is_key_char(c)) {
        while (is_key_char(peek())) ++pos_;
      } else {
        return components;
      }
      ++components;
      skip_blank();
      if (peek() != '.') return components;
      ++pos_;
    }
  }

  // Walks one value whose own level is base; false when some array, inline
  // table or key inside it goes deeper than limit.
  bool value_fits(size_t base, size_t limit) {
    // Open containers: the kind, and the level of an array's elements or of
    // the inline table itself (its members lie as many levels further as
    // their keys have parts).
    std::vector<std::pair<char, size_t>> open;
    size_t level = base;  // the level of the value now read
    bool want_key = false;
    for (;;) {
      skip_blank();
      if (at_end()) return true;
      const char c = text_[pos_];
      if (want_key && c != '}' && c != '\n' && c != '#') {
        const size_t components = key_components();
        skip_blank();
        if (components == 0 || peek() != '=') return true;  // not TOML: the reader stops here
        ++pos_;
        level = open.back().second + components;
        if (level > limit) return false;
        want_key = false;
        continue;
      }
      if (open.empty() && (c == '\n' || c == '#' || c == ',' || c == ']' || c == '}')) return true;
      switch (c) {
        case '\n': next_line(); break;
        case '#': skip_to_line_end(); break;
        case '"':
        case '\'':
          skip_string();
          if (open.empty()) return true;
          break;
        case '[':
          ++pos_;
          if (++level > limit) return false;
          open.emplace_back(c, level);
          break;
        case '{':
          ++pos_;
          open.emplace_back(c, level);
          want_key = true;
          break;
        case ']':
        case '}':
          ++pos_;
          open.pop_back();
          if (open.empty()) return true;
          level = open.back().second;
          want_key = false;
          break;
        case ',':
          ++pos_;
          level = open.back().second;
          want_key = open.back().first == '{';
          break;
        default:
          ++pos_;
          if (open.empty()) {
            while (!at_end() && std::string_view(" \t\r\n#,").find(text_[pos_]) == std::string_view::npos) ++pos_;
            return true;
          }
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

// toml++ builds its parse error in a constructor that may not throw, yet
// copies the message into new memory, and under a memory limit its number
// conversion fails as if the text were bad: memory running out inside it
// can end the process. So under a limit a parse starts only when the
// address space left holds what it may need besides what the parses under
// way were promised; it waits while they run, and when it would not fit
// even alone the parse fails as out of memory before it starts. Without a
// limit nothing waits.
class ParseBudget {
 public:
  // A parse holds some ten times its text in nodes; twice that and some
  // room for the rest of the check is far above any real file. On a thread
  // of its own the allocator grows in areas of 64 MiB, reserved from twice
  // that; without room for one, each small block takes a page of its own
  // (a node per two bytes of text at most), so a parse may need up to a
  // new area besides.
  static constexpr uint64_t kBytesPerTextByte = 24;
  static constexpr uint64_t kPagesPerTextByte = 2048;
  static constexpr uint64_t kBytesEach = 4ull << 20;
  static constexpr uint64_t kNewArea = 128ull << 20;

  static uint64_t need_of(size_t text_bytes) {
    return kBytesEach + kBytesPerTextByte * text_bytes + std::min<uint64_t>(kNewArea, kPagesPerTextByte * text_bytes);
  }

  static ParseBudget& get() {
    static ParseBudget budget;
    return budget;
  }

  // What the parse of text_bytes was promised (0 without a limit); throws
  // std::bad_alloc when it cannot be had.
  uint64_t claim(size_t text_bytes) {
    if (!platform::address_space_headroom()) return 0;
    const uint64_t need = need_of(text_bytes);
    std::unique_lock lock(mutex_);
    for (;;) {
      const uint64_t left = platform::address_space_headroom().value_or(UINT64_MAX);
      if (left >= promised_ && left - promised_ >= need) break;
      if (promised_ == 0) throw std::bad_alloc();
      released_.wait(lock);
    }
    promised_ += need;
    return need;
  }

  void release(uint64_t claimed) {
    if (claimed == 0) return;
    {
      std::lock_guard lock(mutex_);
      promised_ -= claimed;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  uint64_t promised_ = 0;
};

// The reader checks a number's form itself before it converts it, and its
// conversion allocates and answers "invalid" when memory runs out. A number
// it quotes that converts here all the same (from_chars allocates nothing)
// failed for want of memory and says nothing about the text; one out of
// range ("1e999") is the text's own fault.
bool is_conversion_failure(std::string_view description) {
  constexpr std::string_view kInvalid = "' could not be interpreted as a value";
  if (!description.ends_with(kInvalid)) {
    return description.starts_with("an unspecified error occurred while trying to interpret '");
  }
  description.remove_suffix(kInvalid.size());
  const size_t quote = description.find('\'');
  if (quote == std::string_view::npos) return false;
  const std::string_view number = description.substr(quote + 1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  return ec == std::errc{} && end == number.data() + number.size();
}

}  // namespace

std::string_view strip_leading_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  const std::string_view body = strip_leading_boms(text);
  if (const auto line = NestingScan(body).first_too_deep(kMaxTomlDepth)) {
    return std::unexpected("Nested more than " + std::to_string(kMaxTomlDepth) +
                           " levels deep through tables, keys or arrays (line " + std::to_string(*line) + ")");
  }
  ParseBudget& budget = ParseBudget::get();
  const uint64_t claimed = budget.claim(body.size());
  struct Release {
    ParseBudget& budget;
    uint64_t claimed;
    ~Release() { budget.release(claimed); }
  } release{budget, claimed};
  try {
    return toml::parse(body);
  } catch (const toml::parse_error& error) {
    if (is_conversion_failure(error.description())) throw std::bad_alloc();
    return std::unexpected(trim(error.description()));
  } catch (const std::bad_alloc&) {
    throw;  // no fault of the text: the caller cannot finish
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

std::expected<toml::table, TomlFileError> load_toml_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                          std::optional<std::string>* head) {
  auto bytes = read_bounded(path, max_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (head != nullptr) *head = bytes->substr(0, 2);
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
