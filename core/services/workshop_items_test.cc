/*
 * Tests the reading of item details at two levels: json_u64 and items_from_details get values
 * built in memory, while the fixture sends real HTTPS requests to a loopback server. entry and
 * body_of build a well-formed answer, from which a case changes just the fields it is about. The
 * server takes its answer from a script file and logs what it was sent, so a test writes the
 * script before it calls ask and reads the log afterwards.
 */
#include "core/services/workshop_items.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/build_config.h"
#include "core/services/loader.h"
#include "tests/support/loopback_https.h"

namespace kestrava {
namespace {

using nlohmann::json;

// An entry that passes the filter as it stands. The update call comes last so that extra can
// replace a default, such as the result, as well as add fields.
json entry(const std::string& id, json extra = json::object()) {
  json made = {{"publishedfileid", id}, {"result", 1}, {"consumer_app_id", kSteamAppId}, {"title", "T" + id}};
  made.update(extra);
  return made;
}

std::string body_of(const json& entries) {
  return json{{"response", {{"result", 1}, {"publishedfiledetails", entries}}}}.dump();
}

std::vector<std::string> ids_of(const std::vector<WorkshopItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

TEST(JsonU64Test, ReadsNumbersAndDigitStrings) {
  struct Case {
    json value;
    uint64_t expected;
  };
  // The largest 64-bit value is read both as a number and as text, while the text one above it
  // overflows to 0. The leading space shows that json_u64 does not trim.
  for (const auto& c : std::vector<Case>{{12345, 12345}, {"12345", 12345}, {"+7", 7}, {-1, 0}, {1.5, 0},
                                         {"12a", 0}, {"-3", 0}, {" 1", 0}, {"", 0}, {nullptr, 0}, {true, 0},
                                         {json::array({1}), 0}, {"18446744073709551615", 18446744073709551615ull},
                                         {"18446744073709551616", 0}, {18446744073709551615ull, 18446744073709551615ull}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(json_u64(c.value), c.expected);
  }
}

TEST(ItemsFromDetailsTest, KeepsOnlyPublishedUnbannedItemsOfTheGame) {
  const json entries = json::array({
      entry("1"),
      entry("2", {{"result", 9}}),
      entry("3", {{"banned", true}}),
      entry("4", {{"banned", 1}}),
      entry("5", {{"banned", "1"}}),
      entry("6", {{"banned", false}}),
      entry("7", {{"banned", 0}}),
      entry("8", {{"consumer_app_id", kSteamAppId + 1}}),
      entry("9", {{"consumer_app_id", std::to_string(kSteamAppId)}, {"result", "1"}}),
      entry("10", {{"banned", 2}}),
      "not an object",
  });
  // All ten ids are asked for, so an id missing from the answer was filtered out. Item 9 stays
  // because its app id and result, sent as strings, read as the same numbers.
  const auto got = items_from_details(body_of(entries), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(ids_of(*got), (std::vector<std::string>{"1", "6", "7", "9"}));
}

TEST(ItemsFromDetailsTest, BannedIsReadAsANumberExceptTrue) {
  struct Case {
    json banned;
    bool kept;
  };
  // The outcome follows json_u64: 0.5 and -1 read as 0 and keep the item, "+3" reads as 3 and
  // drops it, and "yes" is no number, so it reads as 0 too.
  const std::vector<Case> cases = {
      {-1, true},    {0.5, true},   {-0.5, true}, {"-1", true},  {"0", true},     {"yes", true},
      {nullptr, true}, {json::array(), true}, {false, true}, {0, true},
      {true, false}, {1, false},    {2, false},   {"1", false},  {"+3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.banned.dump());
    const auto got = items_from_details(body_of(json::array({entry("1", {{"banned", c.banned}})})), {1});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->size(), c.kept ? 1u : 0u);
  }
}

TEST(ItemsFromDetailsTest, AnswersInTheAskedOrderWithRepeats) {
  // The body lists 5 before 3, so the expected order can come only from the asked ids. 4 has no
  // entry and leaves no gap, and the second 3 is answered again.
  const auto got = items_from_details(body_of({entry("5"), entry("3")}), {3, 4, 5, 3});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(ids_of(*got), (std::vector<std::string>{"3", "5", "3"}));
}

TEST(ItemsFromDetailsTest, FieldsTakeTheirRulesAndDefaults) {
  const std::string long_text(5000, 'd');
  std::string wide;
  // Each of these characters takes two bytes, so the 4000 that are kept fill 8000 bytes. A limit
  // counted in bytes would keep only 2000 of them.
  for (int i = 0; i < 4100; ++i) wide += "\xC3\xA9";  // é
  // The first entry has usable values with two malformed tags between good ones. The second has
  // wrong types, an http preview and no subscriptions, to reach the defaults.
  const json entries = json::array({
      entry("1", {{"title", ""}, {"description", long_text}, {"preview_url", "https://x/p.jpg"},
                  {"file_size", "12345"}, {"time_updated", 1700000000}, {"subscriptions", "+9"},
                  {"tags", json::array({{{"tag", "Machines"}}, {{"tag", 5}}, "x", {{"tag", "Maps"}}})}}),
      entry("2", {{"title", 5}, {"description", wide}, {"preview_url", "http://x/p.jpg"}, {"file_size", -4},
                  {"time_updated", 1.5}, {"tags", "Machines"}}),
  });
  const auto got = items_from_details(body_of(entries), {1, 2});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  const WorkshopItem& first = (*got)[0];
  // An empty title that was sent is kept; "Untitled" is only for a title that is missing or not a
  // string.
  EXPECT_EQ(first.title, "");
  EXPECT_EQ(first.description, long_text.substr(0, 4000));
  EXPECT_EQ(first.preview, "https://x/p.jpg");
  EXPECT_EQ(first.bytes, 12345u);
  EXPECT_EQ(first.updated, 1700000000u);
  EXPECT_EQ(first.subscribers, 9u);
  EXPECT_EQ(first.tags, (std::vector<std::string>{"Machines", "Maps"}));
  const WorkshopItem& second = (*got)[1];
  EXPECT_EQ(second.title, "Untitled");
  EXPECT_EQ(second.description, wide.substr(0, 8000));
  EXPECT_EQ(second.preview, "");
  EXPECT_EQ(second.bytes, 0u);
  EXPECT_EQ(second.updated, 0u);
  EXPECT_TRUE(second.tags.empty());
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(workshop_item_json(first),
            json::parse(R"({"id":"1","title":"","description":")" + long_text.substr(0, 4000) +
                        R"(","preview":"https://x/p.jpg","bytes":12345,"updated":1700000000,"subscribers":9,)"
                        R"("tags":["Machines","Maps"]})"));
}

TEST(ItemsFromDetailsTest, OddShapesGiveNoItemsAndNonJsonFails) {
  // Each body is valid JSON without a list of entries, which counts as an answer with no items.
  for (const char* body : {"{}", "[]", R"({"response":5})", R"({"response":{"publishedfiledetails":{}}})"}) {
    const auto got = items_from_details(body, {1});
    ASSERT_TRUE(got.has_value()) << body;
    EXPECT_TRUE(got->empty());
  }
  const auto bad = items_from_details("<html>", {1});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message.rfind("Failed to read JSON: ", 0), 0u);
  // The parser's text is joined into the message itself, so no separate cause is expected.
  EXPECT_TRUE(bad.error().causes.empty());
  // The brackets are balanced, so this is well-formed JSON and only the depth bound can refuse it.
  const std::string deep = R"({"response":{"publishedfiledetails":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}}";
  const auto too_deep = items_from_details(deep, {1});
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().text(), "Failed to read JSON: values nested deeper than 512 levels");
}

// gtest makes a new fixture object for each test, so the tests do not share a server or an
// authority.
class WorkshopDetailsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The authority is made first because its directory holds the script and the log, and the
    // server is started with it.
    ASSERT_TRUE(authority_.make());
    script_ = authority_.dir.path() / "details.json";
    log_ = authority_.dir.path() / "details.log";
    ASSERT_TRUE(server_.start(authority_, {"--details", script_.string(), "--log", log_.string()}));
  }
  // The temporary stream closes at the end of the statement, so the script is fully written before
  // a request follows. Calling it again replaces the earlier script.
  void script(const json& value) { std::ofstream(script_) << value.dump(); }
  Result<std::vector<WorkshopItem>> ask(const std::vector<uint64_t>& ids) {
    return workshop_item_details_from(http_agent_trusting(authority_.ca_pem), server_.host(), ids);
  }

  // Declared before server_, so it is destroyed after it.
  testing::TestAuthority authority_;
  testing::LoopbackHttps server_;
  fs::path script_, log_;
};

TEST_F(WorkshopDetailsRequestTest, PostsTheFormAndReadsTheAnswer) {
  script({{"items", {{"42", entry("42")}, {"7", entry("7", {{"banned", true}})}}}});
  const auto got = ask({42, 7, 99});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(ids_of(*got), std::vector<std::string>{"42"});
  const json logged = json::parse(testing::read_text_file(log_));
  EXPECT_EQ(logged["content_type"], "application/x-www-form-urlencoded");
  // %5B and %5D are the form-encoded brackets of publishedfileids[0] and its followers. The ids
  // are sent in the asked order, and itemcount equals their number.
  EXPECT_EQ(logged["raw"], "itemcount=3&publishedfileids%5B0%5D=42&publishedfileids%5B1%5D=7&publishedfileids%5B2%5D=99");
}

TEST_F(WorkshopDetailsRequestTest, NoIdsMakeNoRequest) {
  const auto got = ask({});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  // The log is the witness here: an empty answer alone would not show that no request was sent.
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(WorkshopDetailsRequestTest, FailuresCarryTheirSentence) {
  script({{"status", 503}});
  const auto refused = ask({1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Could not reach Steam. Check your connection and try again.");
  EXPECT_NE(refused.error().text().find("503"), std::string::npos);

  // This agent is not given the test authority's certificate, so the connection is refused on the
  // client side. The user reads the same sentence as for a 503.
  const auto untrusted = workshop_item_details_from(http_agent(), server_.host(), {1});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().message, "Could not reach Steam. Check your connection and try again.");
}

// Item details are read up to the same bound as the loader's release lookup.
static_assert(kItemDetailsBodyLimit == kLoaderReleaseBodyLimit);

TEST_F(WorkshopDetailsRequestTest, BodyIsReadUpToTenMebibytes) {
  // A JSON body of exactly the limit is read; one byte more is refused.
  const std::string prefix = R"({"response":{"publishedfiledetails":[]},"pad":")";
  const std::string suffix = "\"}";
  // The padding fills what prefix and suffix leave of the limit. It sits under a key that
  // items_from_details does not look at, so a body that fits gives success with no items.
  const std::string pad(kItemDetailsBodyLimit - prefix.size() - suffix.size(), 'p');
  script({{"raw", prefix + pad + suffix}});
  const auto fits = ask({1});
  ASSERT_TRUE(fits.has_value()) << fits.error().text();
  script({{"raw", prefix + pad + "p" + suffix}});
  const auto over = ask({1});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(),
            "Could not reach Steam. Check your connection and try again.: response too big for into_string");
}

}  // namespace
}  // namespace kestrava
