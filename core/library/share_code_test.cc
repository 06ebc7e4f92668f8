/*
 * Pins the share code both ways: the exact text written, the set read back, and the message for
 * each kind of bad code. Codes are built from weekend_dig or, through code_of, from hand-written
 * JSON that gets past the prefix and Base64 steps. The Base64 and naming functions are also tested
 * on their own.
 */
#include "core/library/share_code.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrava {
namespace {

// The entries cover local, workshop and loader keys, an empty version, a quote to escape and a
// letter outside ASCII.
Set weekend_dig() {
  return Set{"Weekend dig",
             {{"local:tiltbed", "tiltbed", "Tilt Bed", "1.2.0"},
              {"workshop:3012345678", "big_dozer", "Großer Dozer \"XL\"", ""},
              {"loader:betterlights", "betterlights", "Better Lights", "0.9"}}};
}

TEST(ShareCode, GoldenSetComesOutByteForByte) {
  EXPECT_EQ(share_json(weekend_dig()),
            R"({"name":"Weekend dig","mods":[{"k":"local:tiltbed","i":"tiltbed","n":"Tilt Bed","v":"1.2.0"},)"
            R"({"k":"workshop:3012345678","i":"big_dozer","n":"Großer Dozer \"XL\""},)"
            R"({"k":"loader:betterlights","i":"betterlights","n":"Better Lights","v":"0.9"}]})");
  // A change to field order, spacing, escaping or padding shows up here even if reading and
  // writing still agree with each other.
  EXPECT_EQ(share_code(weekend_dig()),
            "KESTRAVA1-eyJuYW1lIjoiV2Vla2VuZCBkaWciLCJtb2RzIjpbeyJrIjoibG9jYWw6dGlsdGJlZCIsImkiOiJ0aWx0YmVkIiwibiI6"
            "IlRpbHQgQmVkIiwidiI6IjEuMi4wIn0seyJrIjoid29ya3Nob3A6MzAxMjM0NTY3OCIsImkiOiJiaWdfZG96ZXIiLCJuIjoiR3Jvw59l"
            "ciBEb3plciBcIlhMXCIifSx7ImsiOiJsb2FkZXI6YmV0dGVybGlnaHRzIiwiaSI6ImJldHRlcmxpZ2h0cyIsIm4iOiJCZXR0ZXIgTGln"
            "aHRzIiwidiI6IjAuOSJ9XX0");
}

TEST(ShareCode, ReadsBackWhatItWrote) {
  auto set = read_share_code(share_code(weekend_dig()));
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(*set, weekend_dig());
}

TEST(ShareCode, WhiteSpaceAnywhereIsDropped) {
  const std::string code = share_code(weekend_dig());
  std::string spread;
  const char* gaps[] = {"\n", " ", "\t", "\u00a0", "\r\n", "\u3000"};
  for (size_t i = 0; i < code.size(); ++i) {
    spread += code[i];
    // A gap follows the symbols at 3, 20, 37 and so on, the first of them inside the prefix. As 17
    // % 6 is 5, the gap index runs 3, 2, 1, 0, 5, 4, so all six kinds are used, the two multi-byte
    // ones included.
    if (i % 17 == 3) spread += gaps[i % 6];
  }
  auto set = read_share_code("  " + spread + "\n");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(*set, weekend_dig());
}

TEST(Base64Url, EncodesWithoutPaddingAndUrlSafeSymbols) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // Zero to three bytes cover each remainder. The bits of FB FF split into 62, 63 and 60, which
  // are "-", "_" and "8".
  const Case cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64url(c.bytes), c.text);
    auto back = decode_base64url(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64Url, DecoderRefusesWithItsTexts) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Symbols are named by decimal byte value and offsets count bytes: "é" is reported by its first
  // byte, 195. "Zh" and "Zm9" have a good length, but their last symbols, 33 and 61, have a spare
  // bit set.
  const Case cases[] = {
      {"Zm9v+w", "Invalid symbol 43, offset 4."},
      {"Zm9v/w", "Invalid symbol 47, offset 4."},
      {"Zm=9v", "Invalid symbol 61, offset 2."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9\xc3\xa9", "Invalid symbol 195, offset 3."},
      {"Zg==", "Invalid padding"},
      {"Zm8=", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64url(c.body);
    ASSERT_FALSE(decoded) << c.body;
    EXPECT_EQ(decoded.error().text(), c.error) << c.body;
  }
}

// Puts the text into a code as it is, without share_json, so broken or unusual JSON reaches the
// parser.
std::string code_of(std::string_view json) { return std::string(kShareCodePrefix) + encode_base64url(json); }

TEST(ShareCode, BadCodesAnswerTheirMessages) {
  // 150000 bytes make 200000 symbols, just within the length limit, so the parser and not the
  // length test refuses them.
  const std::string nested_closed = std::string(75000, '[') + std::string(75000, ']');
  std::string too_many = R"({"name":"x","mods":[)";
  // i runs to 1000 inclusive, which makes 1001 entries, one too many. The short array form keeps
  // the body below the length limit, which is tested first.
  for (int i = 0; i <= 1000; ++i) too_many += std::string(i ? "," : "") + R"(["k","i","n"])";
  too_many += "]}";
  // Bytes that are not UTF-8 inside a whole code, as a broken paste leaves
  // them: not white space, so they stay and the code is refused.
  const std::string good = share_code(weekend_dig());
  // The prefix is 10 bytes long, so cutting at 14 puts the stray byte at offset 4 of the body.
  const std::string with_stray_byte = good.substr(0, 14) + "\xff" + good.substr(14);
  // E3 80 is U+3000 without its last byte. Whole, it would be dropped as white space; cut short,
  // it stays and is refused at offset 18 - 10 = 8.
  const std::string with_cut_space = good.substr(0, 18) + "\xe3\x80" + good.substr(18);
  struct Case {
    std::string code;
    std::string error;  // the whole text, or its start when it ends in "..."
  };
  const Case cases[] = {
      {with_stray_byte, "That share code is incomplete. Copy all of it.: Invalid symbol 255, offset 4."},
      {with_cut_space, "That share code is incomplete. Copy all of it.: Invalid symbol 227, offset 8."},
      {"", "That isn't a Kestrava share code. It should start with KESTRAVA1-."},
      {"KESTRAVA1", "That isn't a Kestrava share code. It should start with KESTRAVA1-."},
      {"kestrava1-eyJ9", "That isn't a Kestrava share code. It should start with KESTRAVA1-."},
      {"KESTRAVA2-eyJ9", "That isn't a Kestrava share code. It should start with KESTRAVA1-."},
      {"KESTRAVA1-" + std::string(200001, 'A'), "That share code is too long."},
      {"KESTRAVA1-Zg==", "That share code is incomplete. Copy all of it.: Invalid padding"},
      {"KESTRAVA1-Zm9v+w", "That share code is incomplete. Copy all of it.: Invalid symbol 43, offset 4."},
      {"KESTRAVA1-Zm9vY", "That share code is incomplete. Copy all of it.: Invalid input length: 5"},
      {"KESTRAVA1-", "That share code is damaged. Ask for a new one.: ..."},
      {code_of("{}"), "That share code is damaged. Ask for a new one.: missing field \"name\" in a set"},
      {code_of(R"({"name":"a","mods":[]} x)"), "That share code is damaged. Ask for a new one.: ..."},
      {code_of(R"({"name":"a","name":"b","mods":[]})"),
       "That share code is damaged. Ask for a new one.: duplicate field \"name\""},
      {code_of(R"(["a",[],3])"),
       "That share code is damaged. Ask for a new one.: invalid length 3 of a set, expected 2 elements"},
      {code_of(nested_closed), "That share code is damaged. Ask for a new one.: ..."},
      // 150000 brackets make a body of exactly 200000 symbols.
      {code_of(std::string(150000, '[')), "That share code is damaged. Ask for a new one.: ..."},
      {code_of(too_many), "That share code lists too many mods."},
  };
  for (const auto& c : cases) {
    auto set = read_share_code(c.code);
    ASSERT_FALSE(set) << c.code.substr(0, 60);
    if (c.error.ends_with("...")) {
      // Drops the three dots and compares the start; the rest is the parser's wording. The cause
      // must still be there.
      EXPECT_TRUE(set.error().text().starts_with(c.error.substr(0, c.error.size() - 3))) << set.error().text();
      EXPECT_GT(set.error().causes.size(), 0u);
    } else {
      EXPECT_EQ(set.error().text(), c.error);
    }
  }
}

TEST(ShareCode, LimitsAreInclusive) {
  // A body of exactly 200000 symbols is decoded (and then found to be no set).
  auto at_limit = read_share_code("KESTRAVA1-" + std::string(200000, 'A'));
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().message, "That share code is damaged. Ask for a new one.");

  std::string thousand = R"({"name":"x","mods":[)";
  // Each entry adds 32 bytes with its comma, so 1000 of them make about 43000 symbols and only the
  // entry count is at its limit.
  for (int i = 0; i < 1000; ++i) thousand += std::string(i ? "," : "") + R"({"k":"local:m","i":"m","n":"M"})";
  thousand += "]}";
  auto set = read_share_code(code_of(thousand));
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->mods.size(), 1000u);
}

TEST(ShareCode, TwoElementArrayFormIsASet) {
  auto set = read_share_code(code_of(R"(["Pair",[["local:a","a","A"],["local:b","b","B","2"]]])"));
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(*set, (Set{"Pair", {{"local:a", "a", "A", ""}, {"local:b", "b", "B", "2"}}}));
}

TEST(SetNames, CleaningKeepsFortyCharactersWithoutControls) {
  struct Case {
    std::string name;
    std::string cleaned;
  };
  // \xc2\x85 is one control character in two bytes, and both go. White space at the ends is kept;
  // the fallback name is used only when no other character is left.
  const Case cases[] = {
      {"Weekend dig", "Weekend dig"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {"Line\nbreak", "Linebreak"},
      {"Tab\there\x7f\xc2\x85", "Tabhere"},
      // The last code point of each range goes; the next ones stay.
      {"End\x1f of\xc2\x9f range\xc2\xa0!", "End of range\u00a0!"},
      {"   ", "Shared set"},
      {"\u3000\u00a0 ", "Shared set"},
      {"", "Shared set"},
      {"\n\t", "Shared set"},
      {" leading", " leading"},
      {"trailing ", "trailing "},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_set_name(c.name), c.cleaned) << c.name;

  std::string wide;  // 50 characters of two bytes each
  for (int i = 0; i < 50; ++i) wide += "ü";
  const std::string cleaned = clean_set_name(wide);
  // The limit counts characters, not bytes: 40 times two bytes is 80, and no character is cut in
  // half.
  EXPECT_EQ(count_chars(cleaned), 40u);
  EXPECT_EQ(cleaned.size(), 80u);
}

TEST(SetNames, UniqueNamesCountFromTwo) {
  const std::vector<Set> sets = {{"Dig", {}}, {"Dig (2)", {}}, {"Other", {}}};
  EXPECT_EQ(unique_set_name("New", sets), "New");
  EXPECT_EQ(unique_set_name("Other", sets), "Other (2)");
  EXPECT_EQ(unique_set_name("Dig", sets), "Dig (3)");
  // The counter goes after the whole cleaned name, beyond its 40 characters.
  const std::string forty(40, 'n');
  // A name has to be cleaned before it is made unique: cleaning this result would cut " (2)" off
  // again and bring back the clash.
  EXPECT_EQ(unique_set_name(forty, {{forty, {}}}), forty + " (2)");
}

}  // namespace
}  // namespace kestrava
