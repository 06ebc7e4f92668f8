// The saved sets reader over any bytes: whole files and single sets. What it
// reads writes back in the file form, which reads to the same sets.
#include <cstdint>

#include "core/library/sets.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto sets = parse_sets(text)) {
    std::string written = sets_file_text(*sets);
    auto again = parse_sets(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *sets);
    FUZZ_CHECK(sets_file_text(*again) == written);
  }
  (void)parse_set(text);
  return 0;
}
