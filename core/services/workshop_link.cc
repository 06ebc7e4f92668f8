/*
 * Reads pasted text first as a bare decimal number, then as a link whose id is the run of digits
 * after "id=" or, without that, after the last slash. Text of neither kind is refused with advice
 * on what to paste; a link without a usable number gets no_item_number_error.
 */
#include "core/services/workshop_link.h"

#include <string>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/services/endpoints.h"

namespace kestrava {
namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

UserError no_item_number_error(NumberProblem problem) {
  return user_error("There is no item number in that link.",
                    problem == NumberProblem::empty ? "cannot parse integer from empty string"
                                                    : "number too large to fit in target type");
}

Result<uint64_t> parse_workshop_id(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // A bare number too large for 64 bits fails here and, being no link, gets the paste advice
  // below.
  if (const auto number = parse_decimal_u64(trimmed)) return *number;

  const std::string community = std::string(steam_community_host()) + "/";
  if (trimmed.find(community) == std::string_view::npos && !trimmed.starts_with("steam://")) {
    return fail("Paste a Steam Workshop link, or the number from the end of one.");
  }

  std::string_view piece;
  // The first "id=" counts, even inside a longer key: "?uid=11&id=22" gives 11.
  if (const size_t key = trimmed.find("id="); key != std::string_view::npos) {
    piece = trimmed.substr(key + 3);
  } else {
    // A slash is certain here, since both accepted link forms contain one.
    piece = trimmed.substr(trimmed.rfind('/') + 1);
  }
  // Stops at the first other character, so "77&searchtext=x" gives 77 and " 5" gives no digits.
  size_t digits = 0;
  while (digits < piece.size() && is_digit(piece[digits])) ++digits;
  if (digits == 0) return fail(no_item_number_error(NumberProblem::empty));
  const auto value = parse_decimal_u64(piece.substr(0, digits));
  if (!value) return fail(no_item_number_error(NumberProblem::too_large));
  return *value;
}

}  // namespace kestrava
