// Share codes over any pasted text: reading never fails badly, a code read
// writes back to a code that reads to the same set, and a Base64 body the
// strict decoder accepts encodes back to itself.
#include <cstdint>

#include "core/library/share_code.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto set = read_share_code(text)) {
    FUZZ_CHECK(set->mods.size() <= kMaxShareEntries);
    auto again = read_share_code(share_code(*set));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *set);
    std::string name = clean_set_name(set->name);
    FUZZ_CHECK(!name.empty() && count_chars(name) <= kMaxSetNameChars);
  }
  if (auto bytes = decode_base64url(text)) FUZZ_CHECK(encode_base64url(*bytes) == text);
  std::string name = clean_set_name(text);
  FUZZ_CHECK(!name.empty() && count_chars(name) <= kMaxSetNameChars);
  return 0;
}
