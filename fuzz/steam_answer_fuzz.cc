// The Steam child's answer as the window process reads it, over any output
// the child could print: reading never fails badly, and whatever it answers
// can be sent on as a reply line. The child's own number reader over the
// same bytes agrees with the plain rule: an optional "+", then digits.
#include <cstdint>
#include <string>

#include "app/steam_client.h"
#include "core/services/steam_child.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return -1;
  std::string_view text = fuzz::as_text(data, size);
  auto answer = read_helper_answer(text);
  if (answer) {
    (void)answer->dump();  // throws on text that is not UTF-8
  } else {
    (void)nlohmann::json(answer.error().text()).dump();
  }

  const std::string word(text.substr(0, 40));
  auto number = parse_unsigned(word, UINT32_MAX);
  std::string_view digits = word;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  bool plain = !digits.empty();
  for (char c : digits) plain = plain && c >= '0' && c <= '9';
  if (!plain) FUZZ_CHECK(!number);
  if (number) {
    FUZZ_CHECK(plain && *number <= UINT32_MAX);
    FUZZ_CHECK(std::to_string(*number) == std::string(digits.substr(digits.find_first_not_of('0') == std::string_view::npos
                                                                           ? digits.size() - 1
                                                                           : digits.find_first_not_of('0'))));
  }
  return 0;
}
