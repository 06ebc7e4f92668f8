// A format-preserving TOML editor: a document is its text plus an index of
// where each top-level key is written, so edits replace, cut or insert spans
// and every byte outside them stays exactly as it was.
//
// A document is only made from text that the TOML reader accepts, and every
// edit re-reads its result before it is kept: an edit that would give text
// the reader rejects (or that reads back differently from what was asked) is
// refused and leaves the document unchanged. Written values are escaped TOML.
// New text uses the document's own line ends (CRLF when its first line ends
// so). Reading a document and each edit cost time in proportion to its text:
// the game's settings file may hold a hundred thousand lines. A document is
// a plain value: not shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "core/base/user_error.h"

namespace kestrava {

// How a top-level key is written.
enum class TomlShape {
  value,            // key = value at the top (an inline table or array too)
  table,            // [key] or [key.sub] sections, or dotted key.sub = value lines
  array_of_tables,  // [[key]] sections, with their [key.sub] sub-sections
};

// A value the editor writes: a text, an integer or a boolean.
using TomlNewValue = std::variant<std::string, int64_t, bool>;
// A new table as its keys and values, written in this order.
using TomlNewTable = std::vector<std::pair<std::string, TomlNewValue>>;

class TomlDocument {
 public:
  // Checks the text with the reader first (leading byte-order marks are kept
  // in the text and skipped by the reader); the error is the reader's
  // description of the failure.
  static std::expected<TomlDocument, std::string> parse(std::string text);

  // The document's text: the input with the edits applied.
  const std::string& render() const { return text_; }
  // The document's values as the reader reads its current text.
  const toml::table& values() const { return values_; }

  bool contains(std::string_view key) const;
  std::optional<TomlShape> shape(std::string_view key) const;
  const toml::node* get(std::string_view key) const { return values_.get(key); }
  // Written as [[key]] sections (an inline array of tables does not count).
  bool is_array_of_tables(std::string_view key) const;

  // The tables of an array of tables, in file order; none for another shape.
  size_t table_count(std::string_view key) const;
  const toml::table* table_at(std::string_view key, size_t index) const;
  // Cuts the index-th [[key]] section (and its sub-sections) out of the text.
  Result<void> remove_table_at(std::string_view key, size_t index);
  // Cuts all these [[key]] sections in one edit (indices as before it, in
  // any order, each at most once); none is an edit that changes nothing.
  Result<void> remove_tables_at(std::string_view key, const std::vector<size_t>& indices);
  // Writes a new [[key]] section after the key's last table, or at the end of
  // the document when it has none. Refused when key has another shape.
  Result<void> append_table(std::string_view key, const TomlNewTable& table);

  // Sets key = value at the top level: replaces the value of an existing
  // top-level key = value line, or adds a line at the end of the top-level
  // lines. Refused when the key is written in another shape.
  Result<void> set_value(std::string_view key, const TomlNewValue& value);

  // One statement or header of the text, as the index holds it.
  struct Line {
    enum class Kind { blank, comment, key_value, table_header, array_header };
    Kind kind = Kind::blank;
    size_t begin = 0;        // first byte after the indentation
    size_t content_end = 0;  // before the line end
    size_t end = 0;          // after the line end (or the end of the text)
    std::vector<std::string> path;  // key or header path, unquoted
    size_t value_begin = 0, value_end = 0;  // key_value only
  };

 private:
  struct Span {
    size_t begin = 0, end = 0;
  };
  // How the index writes one top-level key, learnt once per text so that
  // looking a key's shape up does not walk every line.
  struct KeyLayout {
    bool root_value = false;     // a key = value line at the top
    size_t array_headers = 0;    // [[key]] sections
  };
  static std::expected<TomlDocument, std::string> build(std::string text);
  // Every group of the key, or only those of the wanted tables of its array.
  std::vector<std::pair<size_t, size_t>> groups_of(std::string_view key, const std::vector<bool>* wanted) const;
  std::vector<Span> cut_spans(const std::vector<std::pair<size_t, size_t>>& groups) const;
  std::string without(const std::vector<Span>& spans) const;
  std::optional<size_t> last_content_end() const;
  std::string with_sections(std::optional<size_t> at, std::string_view sections, bool blank_before) const;
  std::string with_statements(std::string_view statements) const;
  Result<void> replace_text(std::string text);
  std::string eol() const;

  std::string text_;
  toml::table values_;
  std::vector<Line> lines_;
  std::map<std::string, KeyLayout, std::less<>> layout_;
};

// TOML text for a value: a basic string with quotes, backslashes and control
// characters escaped, a decimal integer, or true/false.
std::string toml_value_text(const TomlNewValue& value);
// A key as written: bare when it is only A-Z, a-z, 0-9, "_" and "-", else a
// quoted basic string.
std::string toml_key_text(std::string_view key);

}  // namespace kestrava
