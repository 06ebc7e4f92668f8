/*
 * Works on raw bytes to check and repair UTF-8, fold ASCII case, take names and extensions from
 * paths, and parse decimal numbers. Validation and repair both step through the text with one
 * helper that answers a sequence length, 0 meaning invalid. Repair then asks a second helper how
 * many bytes a single U+FFFD replaces. Neither loop can stall, since the index moves by at least
 * one byte each time.
 */
#include "core/base/text.h"

#include <algorithm>
#include <cstdint>

namespace kestrava {
namespace {

// Length of the valid UTF-8 sequence at bytes[i], or 0 when it is invalid
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
size_t valid_sequence_length(std::string_view bytes, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t need;
  // These bounds apply to the second byte only; later bytes take the full 0x80 to 0xBF. Narrowing
  // them is what rejects E0 80 80 (overlong), ED A0 80 (the surrogate U+D800) and F4 90 80 80
  // (past U+10FFFF).
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text is invalid, and this test keeps the read in
    // bounds.
    if (i + k >= bytes.size()) return 0;
    const uint8_t b = byte(i + k);
    const uint8_t low = k == 1 ? lo : 0x80;
    const uint8_t high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return 0;
  }
  return need + 1;
}

// Length of the maximal prefix of an invalid sequence, replaced by one U+FFFD
// (the usual "substitution of maximal subparts" rule).
size_t invalid_run_length(std::string_view bytes, size_t i) {
  const uint8_t b0 = static_cast<uint8_t>(bytes[i]);
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
  else return 1;
  // Counts the lead byte, then each following byte that could still continue it. E2 82 41 stops at
  // k = 2, so one U+FFFD covers E2 82 and the "A" survives.
  size_t k = 1;
  for (; k <= need && i + k < bytes.size(); ++k) {
    const uint8_t b = static_cast<uint8_t>(bytes[i + k]);
    const uint8_t low = k == 1 ? lo : 0x80;
    const uint8_t high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) break;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = valid_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: a lone bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = valid_sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_run_length(bytes, i);
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Passing both ends makes texts of different length unequal instead of reading past the shorter
  // one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower_ascii_char(x) == lower_ascii_char(y); });
}

std::string file_name_text(const std::filesystem::path& path) {
  return lossy_utf8(path.filename().string());
}

std::string lower_extension(const std::filesystem::path& path) { return lower_extension_of_name(path.filename().native()); }

std::string lower_extension_of_name(std::string_view name) {
  if (name == "..") return "";
  const size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz" and ".profile" gives "".
  if (dot == std::string::npos || dot == 0) return "";
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "..") return false;
  // The explicit length 4 keeps the NUL in the set; without it the view would end before that
  // character.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Also catches a lone "+", while "++1" fails at its second sign in the loop.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(ch - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161 a digit 5 still fits, exactly the 64-bit maximum, and a digit 6 is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kestrava
