// Steam's KeyValues reader over any bytes: it never fails, every key it
// stores is lower-cased, and a text it reads stores at most one entry for
// each two quoted strings.
#include <cstdint>
#include <optional>

#include "core/formats/keyvalues.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<KeyValues> values = parse_key_values(fuzz::as_text(data, size));
  if (!values) return 0;
  FUZZ_CHECK(values->size() <= size / 4 + 1);
  for (const auto& [key, value] : *values) {
    for (char c : key) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  return 0;
}
