#include "core/formats/keyvalues.h"

#include <optional>
#include <vector>

#include "core/base/unicode.h"

namespace kestrava {
namespace {

// Reads the quoted string whose opening quote is at text[pos]; answers its
// value and leaves pos after the closing quote (or at the end). Every special
// character is ASCII, so walking bytes walks UTF-8 characters correctly.
std::string read_quoted(std::string_view text, size_t& pos) {
  std::string value;
  ++pos;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') break;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (pos == text.size()) break;  // a trailing backslash is dropped
    const char escaped = text[pos++];
    value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
  }
  return value;
}

}  // namespace

KeyValues parse_key_values(std::string_view text) {
  KeyValues map;
  std::vector<std::string> sections;
  std::optional<std::string> pending_key;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      std::string value = read_quoted(text, pos);
      if (!pending_key) {
        pending_key = std::move(value);
        continue;
      }
      std::string full_key;
      for (const auto& section : sections) {
        if (&section != &sections.front()) full_key += '/';
        full_key += section;
      }
      if (!full_key.empty()) full_key += '/';
      full_key += *pending_key;
      map.insert_or_assign(lower_text(full_key), std::move(value));
      pending_key.reset();
      continue;
    }
    if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
      const size_t line_end = text.find('\n', pos);
      pos = line_end == std::string_view::npos ? text.size() : line_end + 1;
      continue;
    }
    if (c == '{' && pending_key) {
      sections.push_back(std::move(*pending_key));
      pending_key.reset();
    } else if (c == '}' && !sections.empty()) {
      sections.pop_back();
    }
    ++pos;
  }
  return map;
}

}  // namespace kestrava
