// The Steam child's answer as the window process reads it, over any output
// the child could print: reading never fails badly, and whatever it answers
// can be sent on as a reply line. Under a line bound taken from the input's
// length, the output read whole and read in two pieces answer the same. The child's own number reader over the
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

  // A bound near the lengths of the input's lines, so lines at it and one
  // byte past it are tried.
  const size_t bound = text.empty() ? 1 : 1 + static_cast<unsigned char>(text.back()) % 64;
  const auto whole = read_helper_answer(text, bound);
  HelperAnswerReader pieces(bound);
  if (pieces.feed(text.substr(0, text.size() / 2))) (void)pieces.feed(text.substr(text.size() / 2));
  const auto fed = pieces.finish();
  FUZZ_CHECK(whole.has_value() == fed.has_value());
  if (whole) FUZZ_CHECK(*whole == *fed);
  if (!whole) FUZZ_CHECK(whole.error().text() == fed.error().text());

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
