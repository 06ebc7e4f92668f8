/*
 * Edits TOML text by cutting or inserting bytes, so the parts an edit doesn't touch keep their
 * comments and spacing. A document is read twice: the TOML reader gives the values, and a small
 * lexer gives the byte offsets of statements; build() accepts the text only when the two agree on
 * the top-level keys. An edit uses those offsets to compose a new text, then replace_text() builds
 * a whole new document from it, index included. The result is checked against what was asked for,
 * and a copy taken beforehand is put back when it differs.
 */
#include "core/formats/toml_edit.h"

#include <algorithm>
#include <map>

#include "core/formats/toml_read.h"

namespace kestrava {
namespace {

using Line = TomlDocument::Line;
using Kind = TomlDocument::Line::Kind;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
const std::string kLayoutError = "the document's layout could not be followed";

// Appends one code point as UTF-8, one to four bytes by its size. U+00E9 takes the second branch:
// 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9. The value isn't checked here,
// so the caller must pass a valid code point.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The ranges are spelled out so that the answer is ASCII only and doesn't depend on the locale.
// Reading bare keys and deciding whether a written key needs quotes share this test, so the two
// can't drift apart.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Finds statement boundaries in text the TOML reader has already accepted, so
// it only needs to know where strings, arrays, inline tables and comments end.
class Lexer {
 public:
  // Keeps a view, not a copy: the text must stay alive and unmoved until lines() returns.
  explicit Lexer(std::string_view s) : s_(s) {}

  // Gives one Line per statement, not per line of text: an array spread over five lines is one
  // Line. For `a = 1 # x` ended by CR LF, begin is 0, the value spans 4 to 5, content_end is 9
  // (the comment counts as content) and end is 11, past the line break. Indentation lies before
  // begin, and so outside the Line. Returns nothing as soon as a statement can't be followed.
  std::optional<std::vector<Line>> lines() {
    std::vector<Line> out;
    size_t p = 0;
    while (s_.substr(p).starts_with(kBom)) p += kBom.size();
    while (p < s_.size()) {
      Line line;
      const size_t q = skip_ws(p);
      line.begin = q;
      // White space at the end of the text with no line break after it still becomes a blank line,
      // with no width.
      if (q >= s_.size()) {
        line.kind = Kind::blank;
        line.content_end = line.end = s_.size();
        out.push_back(std::move(line));
        break;
      }
      size_t after = q;  // where the rest of the line (white space, comment) starts
      const char c = s_[q];
      if (c == '\n' || (c == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n')) {
        line.kind = Kind::blank;
      } else if (c == '#') {
        line.kind = Kind::comment;
      } else if (c == '[') {
        // The two brackets must touch, here and at the closing `]]`. `[ [` is taken for a table
        // header, and parse_key then fails on the second bracket.
        const bool array = q + 1 < s_.size() && s_[q + 1] == '[';
        line.kind = array ? Kind::array_header : Kind::table_header;
        auto key_end = parse_key(q + (array ? 2 : 1), line.path);
        if (!key_end) return std::nullopt;
        size_t k = skip_ws(*key_end);
        if (array) {
          if (s_.substr(k, 2) != "]]") return std::nullopt;
          after = k + 2;
        } else {
          if (k >= s_.size() || s_[k] != ']') return std::nullopt;
          after = k + 1;
        }
      } else {
        line.kind = Kind::key_value;
        auto key_end = parse_key(q, line.path);
        if (!key_end) return std::nullopt;
        size_t k = skip_ws(*key_end);
        if (k >= s_.size() || s_[k] != '=') return std::nullopt;
        line.value_begin = skip_ws(k + 1);
        auto value_end = skip_value(line.value_begin);
        if (!value_end) return std::nullopt;
        line.value_end = *value_end;
        after = *value_end;
      }
      // The rest of the line: white space and at most one comment.
      size_t r = skip_ws(after);
      if (r < s_.size() && s_[r] == '#') r = comment_end(r);
      else if (line.kind == Kind::comment) r = comment_end(q);
      // CR LF is tested as a pair, so both bytes stay out of content_end. Text inserted at
      // content_end therefore goes before the whole line break and never splits it.
      if (r < s_.size() && s_[r] == '\r' && r + 1 < s_.size() && s_[r + 1] == '\n') {
        line.content_end = r;
        line.end = r + 2;
      } else if (r < s_.size() && s_[r] == '\n') {
        line.content_end = r;
        line.end = r + 1;
      } else if (r >= s_.size()) {
        line.content_end = line.end = s_.size();
      } else {
        // Something other than a comment follows the statement on its line, such as a second
        // statement.
        return std::nullopt;
      }
      if (line.kind == Kind::blank) line.content_end = line.begin;
      out.push_back(std::move(line));
      // Read from out.back() because line has been moved from.
      p = out.back().end;
    }
    return out;
  }

 private:
  size_t skip_ws(size_t i) const {
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t')) ++i;
    return i;
  }
  // Position of the line end (or the text's end) after a comment.
  size_t comment_end(size_t i) const {
    while (i < s_.size() && s_[i] != '\n' && !(s_[i] == '\r' && i + 1 < s_.size() && s_[i + 1] == '\n')) ++i;
    return i;
  }

  // Splits a dotted key into decoded parts: `a . "b.c"` gives {a, b.c}. Decoding matters because
  // build() looks the first part up among the reader's keys, which carry no quotes or escapes. The
  // position returned is right after the last part, before any white space, so callers skip that
  // themselves. A dot with no part after it fails.
  std::optional<size_t> parse_key(size_t i, std::vector<std::string>& path) const {
    path.clear();
    for (;;) {
      i = skip_ws(i);
      if (i >= s_.size()) return std::nullopt;
      std::string part;
      if (s_[i] == '"') {
        auto end = basic_string_end(i, &part);
        if (!end) return std::nullopt;
        i = *end;
      } else if (s_[i] == '\'') {
        // Literal strings have no escapes, so the next single quote ends the key.
        const size_t close = s_.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        part = std::string(s_.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const size_t start = i;
        while (i < s_.size() && is_bare_key_char(s_[i])) ++i;
        if (i == start) return std::nullopt;
        part = std::string(s_.substr(start, i - start));
      }
      path.push_back(std::move(part));
      const size_t k = skip_ws(i);
      if (k < s_.size() && s_[k] == '.') {
        i = k + 1;
        continue;
      }
      return i;
    }
  }

  // A one-line basic string starting at i; decodes it into out when given.
  std::optional<size_t> basic_string_end(size_t i, std::string* out) const {
    // The result is the position after the closing quote; a line break or the end of the text
    // before that quote means failure.
    ++i;
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == '"') return i + 1;
      if (c == '\n') return std::nullopt;
      if (c == '\\') {
        if (i + 1 >= s_.size()) return std::nullopt;
        const char e = s_[i + 1];
        if (out != nullptr) {
          switch (e) {
            case 'b': *out += '\b'; break;
            case 't': *out += '\t'; break;
            case 'n': *out += '\n'; break;
            case 'f': *out += '\f'; break;
            case 'r': *out += '\r'; break;
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case 'u':
            case 'U': {
              const size_t digits = e == 'u' ? 4 : 8;
              // All the digits must lie inside the text before the loop below reads them.
              if (i + 2 + digits > s_.size()) return std::nullopt;
              uint32_t cp = 0;
              for (size_t d = 0; d < digits; ++d) {
                const char h = s_[i + 2 + d];
                cp <<= 4;
                if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
                else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
                else return std::nullopt;
              }
              append_utf8(*out, cp);
              i += digits;
              break;
            }
            default: return std::nullopt;
          }
        }
        i += 2;
        continue;
      }
      if (out != nullptr) *out += c;
      ++i;
    }
    return std::nullopt;
  }

  // A multi-line string (quote is '"' or '\''); up to two quotes may precede
  // the closing three.
  std::optional<size_t> multiline_string_end(size_t i, char quote) const {
    i += 3;
    while (i < s_.size()) {
      // Only basic strings have escapes; in a literal one a backslash is plain text. The jump may
      // land one past the end of the text, which ends the loop and reports the string as unclosed.
      if (quote == '"' && s_[i] == '\\') {
        i += 2;
        continue;
      }
      if (s_[i] == quote && s_.substr(i, 3) == std::string(3, quote)) {
        size_t end = i + 3;
        // The first run of three quotes may start with quotes that are content. In `"""a"""""` the
        // run is found at 4, end is 7, and two more quotes move it to 9, so the string's text is
        // `a""`.
        for (int extra = 0; extra < 2 && end < s_.size() && s_[end] == quote; ++extra) ++end;
        return end;
      }
      ++i;
    }
    return std::nullopt;
  }

  // White space, line ends and comments between the elements of an array.
  size_t skip_array_gap(size_t i) const {
    // Comments have to be skipped whole, since a bracket, comma or quote inside one would
    // otherwise be taken for part of the array. comment_end stops at the line break, which the
    // next round takes.
    for (;;) {
      i = skip_ws(i);
      if (i < s_.size() && (s_[i] == '\n' || s_[i] == '\r')) {
        ++i;
      } else if (i < s_.size() && s_[i] == '#') {
        i = comment_end(i);
      } else {
        return i;
      }
    }
  }

  // Returns the position just after the value that starts at i, without decoding it. Arrays and
  // inline tables call this again for what they contain, so brackets inside nested strings can't
  // end the outer value.
  std::optional<size_t> skip_value(size_t i) const {
    if (i >= s_.size()) return std::nullopt;
    const char c = s_[i];
    if (c == '"' || c == '\'') {
      // Three quotes must be tried first, or `"""` would be read as an empty string followed by a
      // stray quote. An empty `""` doesn't match here and is left to the one-line case.
      if (s_.substr(i, 3) == std::string(3, c)) return multiline_string_end(i, c);
      if (c == '"') return basic_string_end(i, nullptr);
      const size_t close = s_.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return close + 1;
    }
    if (c == '[') {
      ++i;
      for (;;) {
        i = skip_array_gap(i);
        if (i >= s_.size()) return std::nullopt;
        if (s_[i] == ']') return i + 1;
        // Commas are stepped over without checking where they stand; the reader has judged that
        // already.
        if (s_[i] == ',') {
          ++i;
          continue;
        }
        auto end = skip_value(i);
        if (!end) return std::nullopt;
        i = *end;
      }
    }
    if (c == '{') {
      ++i;
      for (;;) {
        // Only spaces and tabs may stand between entries here, unlike in an array. A line break
        // between them makes parse_key fail, and with it the whole index.
        i = skip_ws(i);
        if (i >= s_.size()) return std::nullopt;
        if (s_[i] == '}') return i + 1;
        if (s_[i] == ',') {
          ++i;
          continue;
        }
        std::vector<std::string> path;
        auto key_end = parse_key(i, path);
        if (!key_end) return std::nullopt;
        i = skip_ws(*key_end);
        if (i >= s_.size() || s_[i] != '=') return std::nullopt;
        auto end = skip_value(skip_ws(i + 1));
        if (!end) return std::nullopt;
        i = *end;
      }
    }
    // Numbers, booleans and dates have no closing mark, so they run up to white space, a comma, a
    // closing bracket or brace, or a comment. In `[1,2]` the first one ends at the comma.
    const auto scalar_end = [&](size_t k) {
      while (k < s_.size() && std::string_view(" \t\r\n,]}#").find(s_[k]) == std::string_view::npos) ++k;
      return k;
    };
    size_t end = scalar_end(i);
    // A date and a time may be separated by one space: 1979-05-27 07:32:00Z.
    const std::string_view token = s_.substr(i, end - i);
    // The digit after the space is what tells a time from anything else: in `1979-05-27 # note`
    // the value ends after the date.
    if (token.size() == 10 && token[4] == '-' && token[7] == '-' && end + 1 < s_.size() && s_[end] == ' ' &&
        s_[end + 1] >= '0' && s_[end + 1] <= '9')
      end = scalar_end(end + 1);
    // Nothing stands where a value should, as in `a =` followed by a line break.
    if (end == i) return std::nullopt;
    return end;
  }

  std::string_view s_;
};

bool is_header(const Line& line) { return line.kind == Kind::table_header || line.kind == Kind::array_header; }

std::string escape_basic(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the c < 0x20 test and be
    // escaped as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789ABCDEF";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Whether a value read back equals the value that was written.
bool same_value(const toml::node* node, const TomlNewValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return toml_string(node) && *toml_string(node) == *text;
  if (const auto* integer = std::get_if<int64_t>(&value)) return toml_integer(node) == *integer;
  // Reached for bool alone. A type added to TomlNewValue needs its own case here and in
  // toml_value_text, as std::get<bool> throws on any other.
  return toml_bool(node) == std::get<bool>(value);
}

}  // namespace

std::string toml_value_text(const TomlNewValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return escape_basic(*text);
  if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
  return std::get<bool>(value) ? "true" : "false";
}

// Quotes whatever isn't wholly bare characters. Unquoted, `a.b` would read back as key b inside
// table a, and an empty key can't be written at all.
std::string toml_key_text(std::string_view key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char)) return std::string(key);
  return escape_basic(key);
}

std::expected<TomlDocument, std::string> TomlDocument::parse(std::string text) { return build(std::move(text)); }

// Every document, whether parsed or edited, is made here. The reader must come first, because the
// lexer relies on text that has been accepted. The reader's own message is passed on; a
// disagreement between the two gives kLayoutError.
std::expected<TomlDocument, std::string> TomlDocument::build(std::string text) {
  auto values = parse_toml(text);
  if (!values) return std::unexpected(values.error());
  TomlDocument doc;
  auto lines = Lexer(text).lines();
  if (!lines) return std::unexpected(kLayoutError);
  // Moved only now that the lexer is done with its view. The lines hold offsets, which stay right
  // for the moved text.
  doc.text_ = std::move(text);
  doc.values_ = std::move(*values);
  doc.lines_ = std::move(*lines);
  // The index must agree with the reader: every top-level key written where
  // the index says, and every [[key]] section one table of the key's array.
  bool in_root = true;
  for (const Line& line : doc.lines_) {
    if (is_header(line)) in_root = false;
    if (!is_header(line) && !(in_root && line.kind == Kind::key_value)) continue;
    // Makes the entry even when neither test below sets anything in it. `[a.b]` or a top-level
    // `a.b = 1` leaves a with no flag and no count, which shape() reads as a table. Statements
    // below a header never get here, since they belong to that section.
    KeyLayout& layout = doc.layout_[line.path.front()];
    if (line.kind == Kind::key_value && line.path.size() == 1) layout.root_value = true;
    if (line.kind == Kind::array_header && line.path.size() == 1) ++layout.array_headers;
  }
  // Equal sizes, together with each of the reader's keys being found below, mean both hold the
  // same set of keys.
  if (doc.layout_.size() != doc.values_.size()) return std::unexpected(kLayoutError);
  for (const auto& [key, node] : doc.values_) {
    const auto layout = doc.layout_.find(key.str());
    if (layout == doc.layout_.end()) return std::unexpected(kLayoutError);
    if (doc.shape(key.str()) == TomlShape::array_of_tables) {
      const toml::array* array = node.as_array();
      // The later methods depend on this: the n-th `[[key]]` header in the lines is table n of the
      // reader's array, so one index serves both.
      if (array == nullptr || array->size() != layout->second.array_headers || !array->is_array_of_tables())
        return std::unexpected(kLayoutError);
    }
  }
  return doc;
}

bool TomlDocument::contains(std::string_view key) const { return values_.contains(key); }

// Tells how the key is written, not what type it holds. `a = [{b = 1}]` is a value, although its
// array is made of tables, and so the methods for arrays of tables don't apply to it. Nothing is
// returned for a key that isn't there.
std::optional<TomlShape> TomlDocument::shape(std::string_view key) const {
  const auto layout = layout_.find(key);
  if (layout == layout_.end()) return std::nullopt;
  if (layout->second.root_value) return TomlShape::value;
  if (layout->second.array_headers > 0) return TomlShape::array_of_tables;
  return TomlShape::table;
}

bool TomlDocument::is_array_of_tables(std::string_view key) const {
  return shape(key) == TomlShape::array_of_tables;
}

size_t TomlDocument::table_count(std::string_view key) const {
  if (!is_array_of_tables(key)) return 0;
  // get_as can't be null here: build() has checked that a key of this shape is an array.
  return values_.get_as<toml::array>(key)->size();
}

// Null for an index past the end, and for a key that isn't written as an array of tables, whose
// count is 0. The pointer leads into values_, which an edit replaces, so it must not be kept
// across one.
const toml::table* TomlDocument::table_at(std::string_view key, size_t index) const {
  if (index >= table_count(key)) return nullptr;
  return values_.get_as<toml::array>(key)->get(index)->as_table();
}

// The first line break decides for the whole text, so in a mixed file new lines follow the first
// one. Text without any gets "\n".
std::string TomlDocument::eol() const {
  const size_t nl = text_.find('\n');
  return nl != std::string::npos && nl > 0 && text_[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Line groups (first, last) that write the key: each top-level statement, and
// each section from its header to its last statement. With wanted set, only
// the groups of the wanted tables of an array of tables ([[key]] and the
// sub-sections that follow it up to the next [[key]]).
std::vector<std::pair<size_t, size_t>> TomlDocument::groups_of(std::string_view key,
                                                               const std::vector<bool>* wanted) const {
  // Groups come out in text order and don't overlap, which cut_spans relies on. With `[[a]]`,
  // `[a.b]`, `[[a]]` and wanted {false, true}, the counter is 1 for the first two headers and 2
  // for the third, so only the third makes a group.
  std::vector<std::pair<size_t, size_t>> groups;
  bool in_root = true;
  size_t table = 0;  // [[key]] sections seen so far
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (is_header(line)) in_root = false;
    if (in_root && line.kind == Kind::key_value && line.path.front() == key) {
      if (wanted == nullptr) groups.emplace_back(i, i);
      continue;
    }
    if (!is_header(line) || line.path.front() != key) continue;
    if (line.kind == Kind::array_header && line.path.size() == 1) ++table;
    // Comments after a section's last statement stay out of the group, as they may well introduce
    // the next section. A section with no statements is its header alone.
    size_t last = i;
    for (size_t j = i + 1; j < lines_.size() && !is_header(lines_[j]); ++j) {
      if (lines_[j].kind == Kind::key_value) last = j;
    }
    // table counts from 1 and wanted from 0. The table > 0 test keeps the subtraction from
    // wrapping for a section of the key met before its first `[[key]]`.
    if (wanted == nullptr || (table > 0 && table - 1 < wanted->size() && (*wanted)[table - 1]))
      groups.emplace_back(i, last);
  }
  return groups;
}

// The byte ranges to cut for the given groups, so that what stays reads as
// if the groups had never been written: a group takes the line breaks and
// blank lines between the content before it and itself; a group with no
// remaining content before it takes the line break after it instead.
std::vector<TomlDocument::Span> TomlDocument::cut_spans(const std::vector<std::pair<size_t, size_t>>& groups) const {
  // In `x = 1`, a blank line, `[[a]]`, `b = 1`, a blank line, `[[c]]`, with one-byte line breaks,
  // cutting a takes bytes 5 to 18: from the end of x's content to the end of b's. The line break
  // and blank line after b stay and now part x from `[[c]]`.
  std::vector<bool> removed(lines_.size(), false);
  for (const auto& [first, last] : groups) {
    for (size_t i = first; i <= last; ++i) removed[i] = true;
  }
  // The last remaining line with content before each line, found in one
  // pass: thousands of groups cut at once must not each walk back.
  std::vector<std::optional<size_t>> content_before(lines_.size() + 1);
  for (size_t i = 0; i < lines_.size(); ++i) {
    // Entry i + 1 takes line i into account, so entry `first` speaks only of lines above the
    // group. Comments count as content; lines being removed don't.
    content_before[i + 1] = !removed[i] && lines_[i].kind != Kind::blank ? std::optional<size_t>(i) : content_before[i];
  }
  std::vector<Span> spans;
  for (const auto& [first, last] : groups) {
    const std::optional<size_t> before = content_before[first];
    if (before) {
      spans.push_back(Span{lines_[*before].content_end, lines_[last].content_end});
    } else {
      // Starts at the first group, not this one, so blank lines between groups cut together at the
      // top go too. This needs the groups in text order.
      spans.push_back(Span{lines_[groups.front().first].begin, lines_[last].end});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin <= merged.back().end) {
      // Adjacent groups often share the same begin, as both go back to the same remaining line.
      // The sort leaves such spans in no particular order, so the larger end has to be kept.
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// The spans must be sorted and must not overlap, as cut_spans returns them; otherwise span.begin -
// at would wrap around.
std::string TomlDocument::without(const std::vector<Span>& spans) const {
  std::string out;
  size_t at = 0;
  for (const Span& span : spans) {
    out.append(text_, at, span.begin - at);
    at = span.end;
  }
  out.append(text_, at, std::string::npos);
  return out;
}

// End of the last line that is not blank, or nothing when there is none.
std::optional<size_t> TomlDocument::last_content_end() const {
  for (size_t i = lines_.size(); i-- > 0;) {
    if (lines_[i].kind != Kind::blank) return lines_[i].content_end;
  }
  return std::nullopt;
}

// Puts new sections after the content at position `at` (a content end), or,
// when the document has no content, at its end.
std::string TomlDocument::with_sections(std::optional<size_t> at, std::string_view sections, bool blank_before) const {
  // The line break that followed `at` now ends the new sections, so they must come without one of
  // their own. Text that had no line break at its end still has none afterwards.
  std::string out;
  if (at) {
    out.append(text_, 0, *at);
    out += eol();
    if (blank_before) out += eol();
    out += sections;
    out.append(text_, *at, std::string::npos);
  } else {
    out = text_;
    out += sections;
    out += eol();
  }
  return out;
}

// Puts new top-level statements after the last top-level key = value line,
// or at the start when there is none.
std::string TomlDocument::with_statements(std::string_view statements) const {
  std::optional<size_t> at;
  for (const Line& line : lines_) {
    // Past the first header a statement would belong to that section rather than to the top level.
    if (is_header(line)) break;
    if (line.kind == Kind::key_value) at = line.content_end;
  }
  std::string out;
  if (at) {
    out.append(text_, 0, *at);
    out += eol();
    out += statements;
    out.append(text_, *at, std::string::npos);
  } else {
    // Byte order marks must stay in front, so the statement goes after them and above all else,
    // leading comments included.
    size_t start = 0;
    while (std::string_view(text_).substr(start).starts_with(kBom)) start += kBom.size();
    out.append(text_, 0, start);
    out += statements;
    out += eol();
    out.append(text_, start, std::string::npos);
  }
  return out;
}

// Assigns only after the whole text has been read and indexed, so a failure leaves the document as
// it was. After success, earlier lines and offsets no longer apply.
Result<void> TomlDocument::replace_text(std::string text) {
  auto rebuilt = build(std::move(text));
  if (!rebuilt) return std::unexpected(user_error("the edited TOML text does not read back", rebuilt.error()));
  *this = std::move(*rebuilt);
  return {};
}

Result<void> TomlDocument::remove_table_at(std::string_view key, size_t index) {
  return remove_tables_at(key, {index});
}

Result<void> TomlDocument::remove_tables_at(std::string_view key, const std::vector<size_t>& indices) {
  // Nothing to remove is a success, even for a key that doesn't exist.
  if (indices.empty()) return {};
  const size_t count = table_count(key);
  std::vector<bool> wanted(count, false);
  // All indices are checked before anything changes, and they number the tables as they stand
  // before the edit: {0, 1} removes the first two in either order. A repeated index is refused
  // because the count check below takes each one for a table removed.
  for (const size_t index : indices) {
    if (index >= count) return fail("there is no table " + std::to_string(index) + " of " + std::string(key));
    if (wanted[index]) return fail("table " + std::to_string(index) + " of " + std::string(key) + " is named twice");
    wanted[index] = true;
  }
  // replace_text undoes nothing once it has succeeded, so this copy is what the count check falls
  // back on.
  TomlDocument before = *this;
  if (auto replaced = replace_text(without(cut_spans(groups_of(key, &wanted)))); !replaced)
    return std::unexpected(replaced.error());
  if (table_count(key) != count - indices.size()) {
    *this = std::move(before);
    return fail("the edited TOML text does not read back");
  }
  return {};
}

Result<void> TomlDocument::append_table(std::string_view key, const TomlNewTable& table) {
  const auto current = shape(key);
  if (current && *current != TomlShape::array_of_tables)
    return fail(std::string(key) + " is not written as an array of tables");
  const std::string nl = eol();
  std::string section = "[[" + toml_key_text(key) + "]]";
  for (const auto& [name, value] : table) section += nl + toml_key_text(name) + " = " + toml_value_text(value);
  std::optional<size_t> at;
  bool blank_before;
  if (current) {
    std::vector<bool> wanted(table_count(key), false);
    // wanted can't be empty here: a key of this shape has at least one `[[key]]` header, and
    // build() matched the headers with the tables.
    wanted.back() = true;
    const auto groups = groups_of(key, &wanted);
    // The last group may be a sub-section of the last table. The new section goes after it, since
    // a `[[key]]` put in between would take that sub-section over.
    at = lines_[groups.back().second].content_end;
    const size_t header = groups.front().first;
    // Follows the spacing of the last table: a blank line goes before the new section if one
    // stands right above that table's header.
    blank_before = header > 0 && lines_[header - 1].kind == Kind::blank;
  } else {
    at = last_content_end();
    blank_before = true;
  }
  const size_t count = table_count(key);
  TomlDocument before = *this;
  if (auto replaced = replace_text(with_sections(at, section, blank_before)); !replaced) return std::unexpected(replaced.error());
  // The new table has to be the last one, at the index that was the count before the edit.
  const toml::table* added = table_count(key) == count + 1 ? table_at(key, count) : nullptr;
  bool same = added != nullptr && added->size() == table.size();
  // same goes first in the chain, so a null added is never followed.
  for (const auto& [name, value] : table) same = same && added->contains(name) && same_value(added->get(name), value);
  if (!same) {
    *this = std::move(before);
    return fail("the edited TOML text does not read back");
  }
  return {};
}

Result<void> TomlDocument::set_value(std::string_view key, const TomlNewValue& value) {
  const auto current = shape(key);
  if (current && *current != TomlShape::value) return fail(std::string(key) + " is not written as key = value");
  std::string text;
  if (current) {
    const auto groups = groups_of(key, nullptr);
    const Line& line = lines_[groups.front().first];
    // Only the bytes of the value change: setting `a = 1 # note` to 20 gives `a = 20 # note`. A
    // value spread over several lines is replaced whole, and the new one may be of another type.
    // The text is composed before replace_text, which replaces the lines that line refers to.
    text = text_.substr(0, line.value_begin) + toml_value_text(value) + text_.substr(line.value_end);
  } else {
    text = with_statements(toml_key_text(key) + " = " + toml_value_text(value));
  }
  TomlDocument before = *this;
  if (auto replaced = replace_text(std::move(text)); !replaced) return std::unexpected(replaced.error());
  if (!same_value(get(key), value)) {
    *this = std::move(before);
    return fail("the edited TOML text does not read back");
  }
  return {};
}

}  // namespace kestrava
