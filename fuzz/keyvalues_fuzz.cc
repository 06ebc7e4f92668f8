// Steam's KeyValues reader over any bytes: it never fails, and every key it
// stores is lower-cased.
#include <cstdint>

#include "core/formats/keyvalues.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyValues values = parse_key_values(fuzz::as_text(data, size));
  for (const auto& [key, value] : values) {
    for (char c : key) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  return 0;
}
