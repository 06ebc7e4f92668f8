// Reading TOML with toml++: text or file into a generic table, with the
// checker's error texts, and exact-kind value accessors.
//
// toml++ tables are ordered maps whose keys compare as bytes, so iterating a
// table visits its keys in ascending byte order; the order of findings relies
// on that. The accessors test a node's exact kind: an integer accessor never
// accepts a float or a boolean, and a text accessor never converts.
//
// Free functions, no state; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace kestrava {

// The most bytes read from a TOML file of a mod. Larger files are refused
// before they are read, so a hostile file cannot exhaust memory.
inline constexpr uint64_t kMaxTomlFileBytes = 8ull * 1024 * 1024;

// The text without every U+FEFF at its start (any number of them).
std::string_view strip_leading_boms(std::string_view text);

// The deepest nesting a text may reach before it is parsed. toml++ bounds
// arrays and inline tables (256) but not table headers or dotted keys, and
// both it and every walk over a parsed table recurse once per level, so a
// key of some ten thousand components overflows the stack. 512 levels are
// far beyond any mod or settings file, and a whole check of a file at the
// bound (the parser, the table's destruction, the checker's walks) runs in
// 512 KiB of stack.
inline constexpr size_t kMaxTomlDepth = 512;

// Parses text (leading byte-order marks removed first). The error is the
// reader's own description of the failure, trimmed of white space, or, for
// text nested deeper than kMaxTomlDepth, a sentence saying so and where;
// such text never reaches the reader.
// Running out of memory is no fault of the text: it throws std::bad_alloc.
// Under a memory limit a parse waits while other threads' parses hold the
// room it may need, and throws std::bad_alloc before it starts when the
// room is not there even without them.
std::expected<toml::table, std::string> parse_toml(std::string_view text);

// Why a TOML file gave no table.
enum class TomlFileFault { unreadable, too_large, not_utf8, not_toml };
struct TomlFileError {
  TomlFileFault fault = TomlFileFault::unreadable;
  std::string detail;  // the reader's description for not_toml, else the system's text
};
// The sentence the checker reports for a failure: "This file is missing.",
// "Not saved as UTF-8 text.", "Not valid TOML: {}" and the size refusal.
std::string toml_file_error_text(const TomlFileError& error);

// Reads a whole file of at most max_bytes, checks it is UTF-8 and parses it.
// head, when given, receives the file's first two bytes (fewer for a shorter
// file) once all of its bytes were read, whatever the parse says, and is left
// as it was when they could not be read: a caller that must also know how a
// file begins need not open it again.
std::expected<toml::table, TomlFileError> load_toml_file(const std::filesystem::path& path,
                                                          uint64_t max_bytes = kMaxTomlFileBytes,
                                                          std::optional<std::string>* head = nullptr);
// The same, answering an empty table on any failure.
toml::table load_toml_table_or_empty(const std::filesystem::path& path,
                                     uint64_t max_bytes = kMaxTomlFileBytes);

// Exact-kind accessors; a null node or another kind gives nothing.
const std::string* toml_string(const toml::node* node);
std::optional<int64_t> toml_integer(const toml::node* node);
std::optional<double> toml_float(const toml::node* node);
std::optional<bool> toml_bool(const toml::node* node);

}  // namespace kestrava
