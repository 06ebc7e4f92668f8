/*
 * Lower-cases, trims and splits UTF-8 text by ICU's rules. Two helpers measure the white-space
 * code point that starts or ends at a byte offset, answering 0 when there is none. Trimming uses
 * both, splitting only the forward one. The views they return point into the caller's bytes, so
 * those must outlive them.
 */
#include "core/base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrava {
namespace {

// Length of the white-space code point starting at byte i, or 0.
size_t white_space_at(std::string_view text, size_t i) {
  int32_t next = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), next, static_cast<int32_t>(text.size()), c);
  // ICU sets c negative for an ill-formed sequence, so trimming stops there and splitting keeps
  // the bytes in their piece.
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return static_cast<size_t>(next) - i;
}

// Length of the white-space code point ending at byte end, or 0.
size_t white_space_before(std::string_view text, size_t end) {
  int32_t start = static_cast<int32_t>(end);
  UChar32 c;
  // Moves start back to the first byte of the code point; for U+3000 the length answered is 3.
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, start, c);
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return end - static_cast<size_t>(start);
}

}  // namespace

std::string lower_text(std::string_view text) {
  // ASCII needs no tables; most keys and names are ASCII.
  bool ascii = true;
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; Turkish rules would turn "I" into
  // a dotless i.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  // For a text of white space alone, begin has already reached the end, so this loop is skipped
  // and the result is empty.
  while (end > begin) {
    const size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  size_t start = 0;
  while (i < text.size()) {
    const size_t n = white_space_at(text, i);
    if (n == 0) {
      // Step over one code point (or one invalid byte).
      int32_t next = static_cast<int32_t>(i);
      U8_FWD_1(reinterpret_cast<const uint8_t*>(text.data()), next, static_cast<int32_t>(text.size()));
      i = static_cast<size_t>(next);
      continue;
    }
    // Equal offsets mean leading or repeated white space. In " a  b" the piece "a" is cut at
    // offset 2, and the space at 3 adds nothing.
    if (i > start) pieces.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  // The last piece has no white space after it to trigger the push above.
  if (i > start) pieces.push_back(text.substr(start, i - start));
  return pieces;
}

}  // namespace kestrava
