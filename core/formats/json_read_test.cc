#include "core/formats/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrava {
namespace {

std::string nested(size_t levels, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "1") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonRead, NestingPastTheBoundIsTheReadersError) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  // Many containers side by side are not deep: a Workshop answer of many
  // items, a long release list.
  std::string siblings = "[{\"a\":[]}";
  for (int i = 1; i < 10000; ++i) siblings += ",{\"a\":[]}";
  siblings += "]";
  const Case cases[] = {
      {nested(512), false},
      {siblings, false},
      {"{\"items\":" + siblings + "}", false},
      {"[" + siblings + "," + nested(511) + "]", false},
      {"[" + siblings + "," + nested(512) + "]", true},
      {nested(513), true},
      {nested(256, "{\"a\":[", "]}"), false},
      {nested(257, "{\"a\":[", "]}"), true},
      {nested(100000), true},
      // Cut short or broken after the bound: still too deep, whatever follows.
      {nested(600).substr(0, 600), true},
      {"{\"a\": \"" + std::string(5000, '[') + "\"}", false},
      {"[" + nested(600) + ",", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(json_too_deep(c.text), c.too_deep);
    const auto parsed = parse_json_bounded(c.text);
    if (c.too_deep) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), "values nested deeper than 512 levels");
    }
  }
  // What passes can be written out again, which recurses once per level.
  const auto deepest = parse_json_bounded(nested(512));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->dump(), nested(512));
}

TEST(JsonRead, OtherFailuresAreTheParsersOwnText) {
  for (const char* text : {"", "{not json", "[1] [2]", "{\"a\":1,}"}) {
    const auto parsed = parse_json_bounded(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("[json.exception.parse_error.")) << parsed.error();
  }
  EXPECT_EQ(parse_json_bounded(" {\"a\":[1,2]} \n").value(), nlohmann::json::parse(R"({"a":[1,2]})"));
}

}  // namespace
}  // namespace kestrava
