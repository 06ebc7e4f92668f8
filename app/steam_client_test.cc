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

// Lines are judged against the bound before anything else: the last one that
// fits is read, one byte more ends the reading (and a later answer is never
// seen), and an answer already found stands whatever follows it.
TEST(ReadHelperAnswerTest, LinesPastTheBoundEndTheReading) {
  constexpr size_t kBound = 16;
  const std::string fits = std::string(kBound - 8, ' ') + "{\"ok\":1}";  // exactly 16 bytes
  struct Case {
    std::string output;
    const char* error;  // null: success with value
    json value;
  };
  const std::vector<Case> cases = {
      {fits + "\n", nullptr, 1},
      {fits, nullptr, 1},
      {fits + "\r\n", "Steam did not answer.", nullptr},  // the "\r" is part of the line
      {" " + fits + "\n", "Steam did not answer.", nullptr},
      {std::string(100, 'x') + "\n{\"ok\":2}\n", "Steam did not answer.", nullptr},
      {std::string(kBound, 'x') + "\n{\"ok\":2}\n", nullptr, 2},
      {"{\"ok\":3}\n" + std::string(1000, 'x'), nullptr, 3},
      {"{\"error\":\"e\"}\n" + std::string(1000, 'x') + "\n", "e", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.substr(0, 40));
    // Whole, and split into pieces at every place: the same answer.
    for (size_t cut = 0; cut <= c.output.size(); ++cut) {
      HelperAnswerReader reader(kBound);
      if (reader.feed(std::string_view(c.output).substr(0, cut))) (void)reader.feed(std::string_view(c.output).substr(cut));
      const auto got = reader.finish();
      if (c.error) {
        ASSERT_FALSE(got.has_value()) << cut;
        EXPECT_EQ(got.error().message, c.error) << cut;
      } else {
        ASSERT_TRUE(got.has_value()) << cut << ": " << got.error().text();
        EXPECT_EQ(*got, c.value) << cut;
      }
    }
  }
  // Past the bound the reader asks for nothing more; after an answer it
  // takes and drops any amount.
  HelperAnswerReader flooded(kBound);
  EXPECT_FALSE(flooded.feed(std::string(kBound + 1, 'x')));
  EXPECT_FALSE(flooded.feed("{\"ok\":1}\n"));
  HelperAnswerReader answered(kBound);
  EXPECT_TRUE(answered.feed("{\"ok\":1}\n"));
  EXPECT_TRUE(answered.feed(std::string(kBound * 10, 'x')));
  EXPECT_EQ(answered.finish().value(), 1);
}

}  // namespace
}  // namespace kestrava
