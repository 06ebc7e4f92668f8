/*
 * Turns a set into a one-line code and back, and prepares names for imported sets. Writing goes
 * from share_json through encode_base64url to the prefix; read_share_code undoes these steps and
 * stops at the first that fails. The set it returns still has the name from the code: cleaning
 * that name and making it unique are separate calls, in that order.
 */
#include "core/library/share_code.h"

#include <openssl/evp.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "core/base/unicode.h"

namespace kestrava {
namespace {

using nlohmann::ordered_json;

// Gives 0 to 63, or -1 for a symbol outside the alphabet, which includes "+", "/" and "=". For
// example "g" is 6 + 26 = 32.
int base64url_value(unsigned char symbol) {
  if (symbol >= 'A' && symbol <= 'Z') return symbol - 'A';
  if (symbol >= 'a' && symbol <= 'z') return symbol - 'a' + 26;
  if (symbol >= '0' && symbol <= '9') return symbol - '0' + 52;
  if (symbol == '-') return 62;
  if (symbol == '_') return 63;
  return -1;
}

// Calls visit(code_point, bytes) for each UTF-8 sequence; an invalid byte is
// handed on alone with code point -1.
template <class Visit>
void each_code_point(std::string_view text, Visit visit) {
  int32_t i = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < size) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    visit(c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
}

}  // namespace

size_t count_chars(std::string_view text) {
  size_t count = 0;
  each_code_point(text, [&](UChar32, std::string_view) { ++count; });
  return count;
}

std::string share_json(const Set& set) {
  // ordered_json writes members in the order they are added; plain json would sort them and change
  // the code.
  ordered_json out = ordered_json::object();
  out["name"] = set.name;
  ordered_json mods = ordered_json::array();
  for (const auto& entry : set.mods) {
    ordered_json item = ordered_json::object();
    item["k"] = entry.k;
    item["i"] = entry.i;
    item["n"] = entry.n;
    if (!entry.v.empty()) item["v"] = entry.v;
    mods.push_back(std::move(item));
  }
  out["mods"] = std::move(mods);
  // Indent -1 gives one line without spaces, false leaves non-ASCII text as UTF-8, and replace
  // swaps invalid UTF-8 for U+FFFD where dump would otherwise throw.
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string share_code(const Set& set) { return std::string(kShareCodePrefix) + encode_base64url(share_json(set)); }

std::string encode_base64url(std::string_view bytes) {
  // Four symbols for each started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes but does not count: 4 bytes need 8 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& ch : out) {
    if (ch == '+') ch = '-';
    else if (ch == '/') ch = '_';
  }
  return out;
}

Result<std::string> decode_base64url(std::string_view body) {
  // Padding is not part of this form: a run of "=" at the end is named as
  // such, an "=" anywhere else is just a foreign symbol.
  size_t padding_from = body.size();
  while (padding_from > 0 && body[padding_from - 1] == '=') --padding_from;
  // Symbols are tested before the length, so "Zm=9v" is refused for offset 2 and not for its five
  // symbols.
  for (size_t i = 0; i < body.size(); ++i) {
    const auto symbol = static_cast<unsigned char>(body[i]);
    if (base64url_value(symbol) >= 0) continue;
    if (i >= padding_from) return fail("Invalid padding");
    return fail("Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(i) + ".");
  }
  // One symbol left over holds six bits, too few for a byte.
  if (body.size() % 4 == 1) return fail("Invalid input length: " + std::to_string(body.size()));
  if (body.size() % 4 != 0) {
    // The last symbol's bits beyond the last whole byte must be zero.
    const size_t last = body.size() - 1;
    const int value = base64url_value(static_cast<unsigned char>(body[last]));
    // Two leftover symbols are 12 bits: one byte and 4 spare. Three are 18 bits: two bytes and 2
    // spare. "Zh" ends in 33, and 33 & 0x0F is 1, so it is refused; "Zg" ends in 32 and passes.
    const int stray_mask = body.size() % 4 == 2 ? 0x0F : 0x03;
    if (value & stray_mask)
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(body[last])) + ", offset " +
                  std::to_string(last) + ".");
  }

  // Checked above, so the standard decoder only has to translate.
  std::string standard(body);
  for (char& ch : standard) {
    if (ch == '-') ch = '+';
    else if (ch == '_') ch = '/';
  }
  const size_t pad = (4 - standard.size() % 4) % 4;
  standard.append(pad, '=');
  std::string out(standard.size() / 4 * 3, '\0');
  if (!standard.empty()) {
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(standard.data()),
                                  static_cast<int>(standard.size()));
    if (n < 0) return fail("Invalid input length: " + std::to_string(body.size()));
  }
  // The decoder writes a zero byte for each "="; "Zm8=" gives three bytes, of which "fo" stay.
  out.resize(out.size() - pad);
  return out;
}

UserError share_code_incomplete(const UserError& decoder_error) {
  return decoder_error.over("That share code is incomplete. Copy all of it.");
}

Result<Set> read_share_code(std::string_view code) {
  std::string compact;
  compact.reserve(code.size());
  each_code_point(code, [&](UChar32 c, std::string_view bytes) {
    // Malformed bytes are kept, so that the decoder refuses them instead of the code passing with
    // bytes silently lost.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) compact += bytes;
  });
  if (compact.size() < kShareCodePrefix.size() || !compact.starts_with(kShareCodePrefix))
    return fail("That isn't a Kestrava share code. It should start with KESTRAVA1-.");
  const std::string_view body = std::string_view(compact).substr(kShareCodePrefix.size());
  if (body.size() > kMaxShareBodyBytes) return fail("That share code is too long.");
  auto bytes = decode_base64url(body);
  if (!bytes) return fail(share_code_incomplete(bytes.error()));
  auto set = parse_set(*bytes);
  if (!set) return fail(set.error().over("That share code is damaged. Ask for a new one."));
  if (set->mods.size() > kMaxShareEntries) return fail("That share code lists too many mods.");
  return set;
}

std::string clean_set_name(std::string_view name) {
  std::string cleaned;
  size_t kept = 0;
  bool only_white = true;
  each_code_point(name, [&](UChar32 c, std::string_view bytes) {
    // Returning here skips the rest, as the walk cannot be stopped early. Removed control
    // characters do not count towards the limit.
    if (kept == kMaxSetNameChars) return;
    if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return;
    cleaned += bytes;
    ++kept;
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) only_white = false;
  });
  // Only kept characters matter: 40 spaces followed by a word still give "Shared set".
  if (only_white) return "Shared set";
  return cleaned;
}

std::string unique_set_name(const std::string& name, const std::vector<Set>& sets) {
  std::string candidate = name;
  unsigned long counter = 2;
  auto taken = [&](const std::string& text) {
    for (const auto& set : sets)
      if (set.name == text) return true;
    return false;
  };
  while (taken(candidate)) {
    // Built from name each time, so "Dig" goes on to "Dig (3)" and not to "Dig (2) (3)".
    candidate = name + " (" + std::to_string(counter) + ")";
    ++counter;
  }
  return candidate;
}

}  // namespace kestrava
