#include "app/steam_client.h"

#include <gtest/gtest.h>

namespace kestrava {
namespace {

using nlohmann::json;

TEST(ReadHelperAnswerTest, TakesTheFirstObjectWithOkOrError) {
  struct Case {
    std::string output;
    const char* error;  // null: success with value
    json value;
  };
  const std::vector<Case> cases = {
      {"starting\n{\"ok\":{\"ids\":[],\"total\":0}}\n", nullptr, json::parse(R"({"ids":[],"total":0})")},
      {"{\"note\":1}\n{\"error\":\"x\"}\n", "x", nullptr},
      {"{\"ok\":true,\"error\":\"x\"}\n", "x", nullptr},
      {"{\"error\":5}\n", nullptr, nullptr},
      {"{\"ok\":7}\r\n", nullptr, 7},
      {"  {\"ok\":1}  ", nullptr, 1},
      {"[1]\n5\n{\"ok\":2} trailing\n{\"ok\":3}", nullptr, 3},
      {"{\"ok\":1}\n{\"error\":\"later\"}\n", nullptr, 1},
      {"", "Steam did not answer.", nullptr},
      {"\n\n", "Steam did not answer.", nullptr},
      {"{\"other\":1}\nplain text", "Steam did not answer.", nullptr},
      {"{\"error\":\"bad \xff byte\"}\n", "bad \xEF\xBF\xBD byte", nullptr},
      // An answer nested past the reader's bound is no answer line.
      {"{\"ok\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n", "Steam did not answer.", nullptr},
      {"{\"ok\":" + std::string(513, '[') + std::string(513, ']') + "}\n{\"ok\":4}\n", nullptr, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto got = read_helper_answer(c.output);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_TRUE(got.error().causes.empty());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, c.value);
    }
  }
}

}  // namespace
}  // namespace kestrava
