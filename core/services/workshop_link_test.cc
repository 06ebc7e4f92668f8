/*
 * Runs parse_workshop_id over a table of pasted texts, each paired with the id it must give or the
 * full error text it must fail with. One parameterised test serves two suites, bare numbers and
 * links, and a separate test checks parse_decimal_u64, on which both paths rest.
 */
#include "core/services/workshop_link.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/text.h"
#include "core/services/endpoints.h"
#include "tests/support/param_names.h"

namespace kestrava {
namespace {

const std::string kPaste = "Paste a Steam Workshop link, or the number from the end of one.";
// These are the texts that text() gives: the message, then ": " and the cause.
const std::string kNoDigits = "There is no item number in that link.: cannot parse integer from empty string";
const std::string kTooLarge = "There is no item number in that link.: number too large to fit in target type";
// Taken from the build's setting, so the link cases hold for whichever community host is
// configured.
const std::string kHost = std::string(steam_community_host());

struct LinkCase {
  std::string text;
  std::optional<uint64_t> id;  // nullopt: the error below
  std::string error;
};

// gtest finds this by argument-dependent lookup and uses it to show a failing case by its pasted
// text, with unusual characters escaped.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class WorkshopLinkTest : public testing::TestWithParam<LinkCase> {};

// gtest needs unique test names made of letters, digits and underscores, which the pasted texts
// are not.
std::string link_case_name(const testing::TestParamInfo<LinkCase>& info) {
  return testing_names::numbered_name(info.index, info.param.text);
}

TEST_P(WorkshopLinkTest, ParsesOrRefuses) {
  const LinkCase& c = GetParam();
  const auto got = parse_workshop_id(c.text);
  if (c.id) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, *c.id);
  } else {
    // The streamed value is evaluated only if the assertion fails, which is when got holds an id,
    // so the dereference is valid.
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BareNumbers, WorkshopLinkTest,
    testing::Values(LinkCase{"1234567", 1234567, ""}, LinkCase{"  42\t\n", 42, ""}, LinkCase{"+42", 42, ""},
                    LinkCase{"0", 0, ""}, LinkCase{"000123", 123, ""},
                    LinkCase{"18446744073709551615", 18446744073709551615ull, ""},
                    // No-break space, ideographic space, line separator, next line: all White_Space.
                    LinkCase{"\u00a0\u3000" "99\u2028\u0085", 99, ""},
                    LinkCase{"18446744073709551616", std::nullopt, kPaste},
                    LinkCase{"-42", std::nullopt, kPaste}, LinkCase{"++42", std::nullopt, kPaste},
                    LinkCase{"+", std::nullopt, kPaste}, LinkCase{"12 34", std::nullopt, kPaste},
                    LinkCase{"", std::nullopt, kPaste}, LinkCase{" \u2003 ", std::nullopt, kPaste},
                    // A zero-width space is not White_Space, so it is not trimmed.
                    LinkCase{"\u200b" "42", std::nullopt, kPaste}),
    link_case_name);

INSTANTIATE_TEST_SUITE_P(
    Links, WorkshopLinkTest,
    testing::Values(
        LinkCase{"https://" + kHost + "/sharedfiles/filedetails/?id=2901234567&searchtext=dozer", 2901234567ull, ""},
        LinkCase{"\u3000https://" + kHost + "/sharedfiles/filedetails/?id=77\u00a0", 77, ""},
        LinkCase{"steam://url/CommunityFilePage/555", 555, ""},
        LinkCase{"steam://url/CommunityFilePage/00555", 555, ""},
        LinkCase{"steam://url/CommunityFilePage/", std::nullopt, kNoDigits},
        LinkCase{"steam://", std::nullopt, kNoDigits},
        LinkCase{"https://" + kHost + "/?id=", std::nullopt, kNoDigits},
        LinkCase{"https://" + kHost + "/?id= 5", std::nullopt, kNoDigits},
        LinkCase{"https://" + kHost + "/?id=x/123", std::nullopt, kNoDigits},
        LinkCase{"https://" + kHost + "/?uid=11&id=22", 11, ""},
        LinkCase{"https://" + kHost + "/files/ 123", std::nullopt, kNoDigits},
        LinkCase{"https://" + kHost + "/?id=18446744073709551616", std::nullopt, kTooLarge},
        LinkCase{"steam://x/99999999999999999999999", std::nullopt, kTooLarge},
        LinkCase{"STEAM://url/CommunityFilePage/5", std::nullopt, kPaste},
        LinkCase{"steam:url/5", std::nullopt, kPaste},
        LinkCase{"https://" + kHost + ":443?id=5", std::nullopt, kPaste},
        LinkCase{"https://example.com/?id=5", std::nullopt, kPaste}),
    link_case_name);

// Unlike parse_workshop_id, the parser does not trim, so " 1" is refused here. Leading zeros and
// one plus sign are accepted.
TEST(ParseDecimalTest, AcceptsOnlyWholeUnsignedNumbers) {
  EXPECT_EQ(parse_decimal_u64("+7"), 7u);
  EXPECT_EQ(parse_decimal_u64("0042"), 42u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), 18446744073709551615ull);
  for (const char* text : {"", "+", "-1", "1a", " 1", "18446744073709551616"}) {
    EXPECT_FALSE(parse_decimal_u64(text)) << text;
  }
}

}  // namespace
}  // namespace kestrava
