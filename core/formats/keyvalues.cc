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

std::optional<KeyValues> parse_key_values(std::string_view text) {
  KeyValues map;
  // The open sections' names joined with "/", and its length before each of
  // them was added: a value's key is one append to it, not a join of all.
  std::string sections;
  std::vector<size_t> opened;
  std::optional<std::string> pending_key;
  const size_t max_key_bytes = text.size() * kMaxKeyValuesKeyBytesPerByte;
  size_t key_bytes = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      std::string value = read_quoted(text, pos);
      if (!pending_key) {
        pending_key = std::move(value);
        continue;
      }
      key_bytes += sections.size() + (sections.empty() ? 0 : 1) + pending_key->size();
      if (key_bytes > max_key_bytes) return std::nullopt;
      std::string full_key = sections;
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
      if (opened.size() == kMaxKeyValuesDepth) return std::nullopt;
      opened.push_back(sections.size());
      if (opened.size() > 1) sections += '/';
      sections += *pending_key;
      pending_key.reset();
    } else if (c == '}' && !opened.empty()) {
      sections.resize(opened.back());
      opened.pop_back();
    }
    ++pos;
  }
  return map;
}

}  // namespace kestrava
