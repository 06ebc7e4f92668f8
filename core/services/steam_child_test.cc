/*
 * Runs the child's request code against a test double of the Steamworks library and checks both
 * the answer and the calls that the double logged. A test calls use() to lay out a folder holding
 * the double and its JSON script, then run() or steam_helper_run, and then reads fake_steam.log
 * back through the fixture's helpers. use() has to come first, because run() passes on the library
 * path it sets. Time comes from FakeTime, so waits are measured in simulated seconds and counted
 * pauses. Requests run inside the test process, so the environment they change is the test's own.
 */
#include "core/services/steam_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "core/base/build_config.h"
#include "core/base/fileops.h"

namespace kestrava {
namespace {

using nlohmann::json;

// Fake time: sleeping moves the clock on, so the 20 s and 90 s bounds run
// at once and the number of pauses can be counted.
struct FakeTime {
  // Starts at the clock's zero point, so seconds() is simply the total time slept so far.
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  // Both functions capture this object's address, so it must outlive the clock and must not move.
  // Time stands still between sleeps: a wait that polled without pausing would never reach its
  // deadline.
  SteamClock clock() {
    return SteamClock{[this] { return now; },
                      [this](std::chrono::milliseconds pause) {
                        now += pause;
                        ++sleeps;
                      }};
  }
  double seconds() const { return std::chrono::duration<double>(now.time_since_epoch()).count(); }
};

// The "fn" value of the log entry that marks the double being unloaded. It is not a Steamworks
// call, so log() drops it and raw_names() keeps it.
constexpr const char* kUnloaded = "library unloaded";

// gtest builds a new fixture for each test, so time_ starts at zero there. use() does not reset
// it: several requests within one test add up their sleeps.
class SteamChildTest : public ::testing::Test {
 protected:
  // Puts a variant of the test double into a fresh game folder with a script.
  void use(const std::string& variant, const json& script = json::object()) {
    // A new folder for every call means a new, empty log, so a loop over cases can expect exact
    // call counts without subtracting those of earlier cases.
    auto made = make_temp_dir();
    ASSERT_TRUE(made.has_value());
    dir_ = std::move(*made);
    lib_ = dir_.path() / "steam_api64.dll";
    // The variants are built into fake-steam beside the test program. They are found through
    // /proc, which ties these tests to Linux and makes them independent of the working directory.
    const fs::path built =
        fs::read_symlink("/proc/self/exe").parent_path() / "fake-steam" / ("libfake_steam_api_" + variant + ".so");
    // The copy keeps its Windows name although it is a shared object; it is loaded by its path.
    // Script and log sit in the same folder as the copy.
    fs::copy_file(built, lib_);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before a request loads the library.
    std::ofstream(dir_.path() / "fake_steam.json") << script.dump();
  }

  // Puts the library path in front of the words, so run({}) is a request with a path but no
  // request word, which differs from passing no arguments at all.
  Result<json> run(const std::vector<std::string>& words) {
    std::vector<std::string> args = {lib_.string()};
    args.insert(args.end(), words.begin(), words.end());
    return steam_child_request(args, time_.clock());
  }

  // Every call the double saw, its unloading included.
  std::vector<std::string> raw_names() const {
    std::vector<std::string> all;
    std::ifstream in(dir_.path() / "fake_steam.log");
    // Where no log was written, the stream fails to open and the list stays empty; the tests that
    // expect no calls rely on this.
    for (std::string line; std::getline(in, line);) all.push_back(json::parse(line)["fn"]);
    return all;
  }
  // The Steamworks calls alone.
  std::vector<json> log() const {
    std::vector<json> entries;
    std::ifstream in(dir_.path() / "fake_steam.log");
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line);
      // With the unloading left out, names().back() is the last call into Steam, which the tests
      // compare with SteamAPI_Shutdown.
      if (entry["fn"] != kUnloaded) entries.push_back(std::move(entry));
    }
    return entries;
  }
  // Reads the log again on each use, so the result reflects the calls made up to now, in the order
  // they were logged.
  std::vector<json> calls(const std::string& fn) const {
    std::vector<json> found;
    for (const auto& entry : log()) {
      if (entry["fn"] == fn) found.push_back(entry);
    }
    return found;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : log()) all.push_back(entry["fn"]);
    return all;
  }

  TempDir dir_;
  fs::path lib_;
  FakeTime time_;
};

TEST(ParseUnsignedTest, FollowsTheStandardIntegerRules) {
  struct Case {
    const char* text;
    uint64_t max;
    const char* error;  // null: value expected
    uint64_t value;
  };
  // All 64 bits set, 18446744073709551615: the largest value that fits. The case one above it must
  // fail, and 4294967296 must fail against a 32-bit maximum even though it fits in 64 bits.
  const uint64_t u64 = ~uint64_t{0};
  for (const Case c : {Case{"42", u64, nullptr, 42}, Case{"+42", u64, nullptr, 42}, Case{"007", u64, nullptr, 7},
                       Case{"18446744073709551615", u64, nullptr, u64},
                       Case{"18446744073709551616", u64, "number too large to fit in target type", 0},
                       Case{"4294967296", 0xFFFFFFFF, "number too large to fit in target type", 0},
                       Case{"", u64, "cannot parse integer from empty string", 0},
                       Case{"+", u64, "invalid digit found in string", 0},
                       Case{"-", u64, "invalid digit found in string", 0},
                       Case{"-1", u64, "invalid digit found in string", 0},
                       Case{"12a", u64, "invalid digit found in string", 0},
                       Case{" 1", u64, "invalid digit found in string", 0},
                       Case{"++1", u64, "invalid digit found in string", 0}}) {
    SCOPED_TRACE(c.text);
    const auto got = parse_unsigned(c.text, c.max);
    // A lone "+" counts as an invalid digit, not as empty text, so the empty check has to look at
    // the text before the sign is taken off.
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.value);
    }
  }
}

// Missing or unknown words fall back instead of failing: sort to type 12, the one "popular" gives,
// and page to 1. The sort word is case-sensitive, so "Trending" also gives 12. Pages "0", "abc",
// "" and 4294967296 (one above the 32-bit maximum) all become 1. A search text takes precedence
// over the sort: "trending" with "blue dozer" asks for type 11 and sets no trend days.
TEST_F(SteamChildTest, BrowseChoosesQueryTypePageAndFilters) {
  struct Case {
    std::vector<std::string> words;
    int query_type;
    uint32_t page;
    const char* search;  // null: no search text set
    bool trend_days;
  };
  const std::vector<Case> cases = {
      {{"browse"}, 12, 1, nullptr, false},
      {{"browse", "popular", "2", ""}, 12, 2, nullptr, false},
      {{"browse", "trending", "1", ""}, 3, 1, nullptr, true},
      {{"browse", "updated", "1", ""}, 19, 1, nullptr, false},
      {{"browse", "new", "1", ""}, 1, 1, nullptr, false},
      {{"browse", "Trending", "1", ""}, 12, 1, nullptr, false},
      {{"browse", "trending", "1", "blue dozer"}, 11, 1, "blue dozer", false},
      {{"browse", "new", "0", ""}, 1, 1, nullptr, false},
      {{"browse", "new", "abc", ""}, 1, 1, nullptr, false},
      {{"browse", "new", "4294967296", ""}, 1, 1, nullptr, false},
      {{"browse", "new", "", ""}, 1, 1, nullptr, false},
      {{"browse", "new", "+3", ""}, 1, 3, nullptr, false},
      {{"browse", "new", "4294967295", ""}, 1, 4294967295u, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.words).dump());
    // The total of 40 differs from the two ids on purpose, so an answer that counted its ids
    // instead of passing on Steam's total would fail.
    use("full", {{"ids", {11, 12}}, {"total", 40}});
    const auto got = run(c.words);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, json::parse(R"({"ids":[11,12],"total":40})"));
    const auto created = calls("CreateQueryAllUGCRequestPage");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["query_type"], c.query_type);
    EXPECT_EQ(created[0]["page"], c.page);
    EXPECT_EQ(created[0]["matching"], 2);
    EXPECT_EQ(created[0]["creator"], kSteamAppId);
    EXPECT_EQ(created[0]["consumer"], kSteamAppId);
    const auto text = calls("SetSearchText");
    EXPECT_EQ(text.size(), c.search ? 1u : 0u);
    // The size check above does not end the test, so the emptiness test keeps text[0] from reading
    // past an empty list.
    if (c.search && !text.empty()) {
      EXPECT_EQ(text[0]["text"], c.search);
    }
    const auto trend = calls("SetRankedByTrendDays");
    ASSERT_EQ(trend.size(), c.trend_days ? 1u : 0u);
    if (c.trend_days) {
      EXPECT_EQ(trend[0]["days"], 7);
    }
  }
}

TEST_F(SteamChildTest, BrowseKeepsGoodIdsAndSteamsTotalThenReleasesAndShutsDown) {
  // Of 5, 0, 7 and 9, the 0 is dropped as no valid id and the 7 because reading index 2 fails,
  // which leaves 5 and 9. The total stays 57: dropped entries do not lower it.
  use("full", {{"ids", {5, 0, 7, 9}}, {"failing_indexes", {2}}, {"total", 57}});
  const auto got = run({"browse", "popular", "1", ""});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, json::parse(R"({"ids":[5,9],"total":57})"));
  // The details buffer must start with zero at every read. Otherwise a read that wrote nothing
  // could leave the previous item's id to be taken a second time.
  for (const auto& call : calls("GetQueryUGCResult")) EXPECT_EQ(call["first_word_before"], 0);
  const auto result = calls("GetAPICallResult");
  ASSERT_EQ(result.size(), 1u);
  // Written as plain numbers, so a changed kQueryCompletedSize or kQueryCompletedCallback shows up
  // here.
  EXPECT_EQ(result[0]["size"], 280);
  EXPECT_EQ(result[0]["callback"], 3401);
  const auto all = names();
  ASSERT_GE(all.size(), 2u);
  // The query is released while Steam is still running; after the shutdown its handle would have
  // no owner to take it back.
  EXPECT_EQ(all[all.size() - 2], "ReleaseQueryUGCRequest");
  EXPECT_EQ(all.back(), "SteamAPI_Shutdown");
  EXPECT_EQ(time_.sleeps, 0);  // ready at the first poll
}

TEST_F(SteamChildTest, BrowseTakesAtMostAHundredResults) {
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 150; ++i) ids.push_back(i);
  // The script sets no total, and the double then reports the number of its ids, 150. The limit
  // must cut the ids and leave that total alone.
  use("full", {{"ids", ids}});
  const auto got = run({"browse", "popular", "1", ""});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ((*got)["ids"].size(), 100u);
  EXPECT_EQ((*got)["total"], 150);
  // Exactly 100 reads: the limit applies before the details are fetched, not to a finished list.
  EXPECT_EQ(calls("GetQueryUGCResult").size(), 100u);
}

TEST_F(SteamChildTest, BrowseFailuresReleaseTheQueryAndShutDown) {
  struct Case {
    std::string variant;
    json script;
    const char* error;
    bool released;
  };
  // Only the invalid handle goes unreleased, because no query exists then. The later failures must
  // still release theirs, including the one where the result export turns out to be missing after
  // the search has completed. fetch_fails and fetch_flag cover the two ways a fetch reports
  // failure: its return value and its flag.
  const std::vector<Case> cases = {
      {"full", {{"query_invalid", true}}, "Steam turned the search down.", false},
      {"full", {{"send_call", 0}}, "Steam turned the request down.", true},
      {"full", {{"query_result", 2}}, "Steam's search failed (code 2).", true},
      {"full", {{"fetch_fails", true}}, "Steam could not finish the request.", true},
      {"full", {{"fetch_flag", true}}, "Steam could not finish the request.", true},
      {"no_results", {{"ids", {1}}}, "Steam's file has no SteamAPI_ISteamUGC_GetQueryUGCResult.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.dump());
    use(c.variant, c.script);
    const auto got = run({"browse", "popular", "1", ""});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(calls("ReleaseQueryUGCRequest").size(), c.released ? 1u : 0u);
    EXPECT_EQ(names().back(), "SteamAPI_Shutdown");
  }
}

TEST_F(SteamChildTest, TrendingWithoutTheTrendExportStillSearches) {
  // The trend export is optional: without it the search goes ahead and no error is reported,
  // unlike the missing result export above.
  use("no_trend", {{"ids", {3}}});
  const auto got = run({"browse", "trending", "1", ""});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ((*got)["ids"], json::array({3}));
}

TEST_F(SteamChildTest, ACallThatNeverCompletesEndsAfterTwentySeconds) {
  use("full", {{"call_never", true}});
  const auto got = run({"browse", "popular", "1", ""});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "Steam took too long to answer.");
  EXPECT_GE(time_.seconds(), 20.0);
  // The deadline must be passed, not just reached. After 400 pauses of 50 ms the time is exactly
  // 20 s, so one more pause follows and the wait ends at 20.05 s.
  EXPECT_LT(time_.seconds(), 20.2);
  // One run of the callbacks goes with each pause, so the two counts must match.
  EXPECT_EQ(calls("SteamAPI_RunCallbacks").size(), static_cast<size_t>(time_.sleeps));
}

TEST_F(SteamChildTest, ACallReadyAfterSomePollsRunsCallbacksBetween) {
  use("full", {{"call_polls", 3}, {"ids", {8}}});
  const auto got = run({"browse", "popular", "1", ""});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(time_.sleeps, 3);
  // Three polls find the call unfinished and the fourth finds it done, with a pause after each of
  // the first three.
  EXPECT_EQ(calls("IsAPICallCompleted").size(), 4u);
}

TEST_F(SteamChildTest, StartFailures) {
  // No arguments at all: nothing is loaded.
  auto none = steam_child_request({}, time_.clock());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "Loam Vale's Steam file is missing. Verify the game's files in Steam.");

  use("full");
  // A folder exists but is not a file, so it must give the same error as a missing path, before
  // the loader is tried.
  auto folder = steam_child_request({dir_.path().string(), "browse"}, time_.clock());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "Loam Vale's Steam file is missing. Verify the game's files in Steam.");
  EXPECT_TRUE(log().empty());

  std::ofstream(dir_.path() / "broken.dll") << "not a library";
  auto broken = steam_child_request({(dir_.path() / "broken.dll").string(), "browse"}, time_.clock());
  ASSERT_FALSE(broken.has_value());
  // The loader's own wording depends on the system, so only the message on top and the presence of
  // one cause are checked.
  EXPECT_EQ(broken.error().message, "Steam's file could not be opened.");
  EXPECT_EQ(broken.error().causes.size(), 1u);

  use("full", {{"init", 1}, {"init_error", "No Steam client"}});
  auto refused = run({"browse"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "Steam did not answer. Make sure Steam is open and signed in to the account that owns Loam Vale. "
            "(No Steam client)");
  // A refused start leaves nothing to stop: no accessor and no SteamAPI_Shutdown may follow the
  // failed initialisation.
  EXPECT_EQ(names(), std::vector<std::string>{"SteamAPI_InitFlat"});

  use("no_init");
  auto no_init = run({"browse"});
  ASSERT_FALSE(no_init.has_value());
  EXPECT_NE(no_init.error().text().find("SteamAPI_InitFlat"), std::string::npos);
  // Holds although the library was loaded and freed again, since log() leaves the unloading out.
  EXPECT_TRUE(log().empty());

  use("no_ugc");
  auto no_ugc = run({"browse"});
  ASSERT_FALSE(no_ugc.has_value());
  EXPECT_EQ(no_ugc.error().text(), "This version of the game uses a newer Steam file than Kestrava knows.");
  // Here Steam did start before the missing interface was noticed, so it has to be shut down,
  // unlike after a refused start.
  EXPECT_EQ(names().back(), "SteamAPI_Shutdown");
  EXPECT_TRUE(calls("SteamAPI_SteamUGC_v015").empty());
  EXPECT_TRUE(calls("SteamAPI_SteamUGC_v041").empty());
}

TEST_F(SteamChildTest, StartsAsTheGameAndUsesTheHighestWorkingAccessor) {
  use("full");
  ASSERT_TRUE(run({"subscribe", "1"}).has_value());
  const auto init = calls("SteamAPI_InitFlat");
  ASSERT_EQ(init.size(), 1u);
  // The double notes both variables as it is being initialised, so this also proves that they are
  // set before Steam starts.
  EXPECT_EQ(init[0]["SteamAppId"], std::to_string(kSteamAppId));
  EXPECT_EQ(init[0]["SteamGameId"], std::to_string(kSteamAppId));
  EXPECT_EQ(calls("SubscribeItem")[0]["ugc"], "SteamAPI_SteamUGC_v020");
  // The search runs downwards and stops at the first accessor that works, so 018 is not even
  // called once 020 has answered.
  EXPECT_TRUE(calls("SteamAPI_SteamUGC_v018").empty());
  EXPECT_TRUE(calls("SteamAPI_SteamUGC_v041").empty());
  EXPECT_EQ(calls("IsAPICallCompleted")[0]["utils"], "SteamAPI_SteamUtils_v010");

  // An accessor can be exported and still give null. The search must then go on downwards, to 018
  // and 009, as if the export were missing.
  use("full", {{"null_accessors", {"SteamAPI_SteamUGC_v020", "SteamAPI_SteamUtils_v010"}}});
  ASSERT_TRUE(run({"subscribe", "1"}).has_value());
  EXPECT_EQ(calls("SubscribeItem")[0]["ugc"], "SteamAPI_SteamUGC_v018");
  EXPECT_EQ(calls("IsAPICallCompleted")[0]["utils"], "SteamAPI_SteamUtils_v009");
}

TEST_F(SteamChildTest, UnknownRequestStillStartsAndStopsSteam) {
  for (const auto& words : {std::vector<std::string>{}, {"Browse"}, {"fetch", "1"}}) {
    // This variant lacks the shutdown export, which must not replace the "unknown request" error
    // with another one. The first case has no request word at all.
    use("no_shutdown");
    const auto got = run(words);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "unknown request");
    EXPECT_EQ(calls("SteamAPI_InitFlat").size(), 1u);
  }
  use("full");
  ASSERT_FALSE(run({"x"}).has_value());
  EXPECT_EQ(names().back(), "SteamAPI_Shutdown");
}

TEST_F(SteamChildTest, SubscribeWaitsForTheInstalledState) {
  // 5 is installed and subscribed: only the masked bits count; 12 still
  // needs an update.
  use("full", {{"item_states", {16, 32, 12, 5}}});
  const auto got = run({"subscribe", "+42"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, json::parse(R"({"id":42,"installed":true})"));
  EXPECT_EQ(calls("SubscribeItem")[0]["item"], 42);
  const auto result = calls("GetAPICallResult");
  EXPECT_EQ(result[0]["callback"], 1313);
  EXPECT_EQ(result[0]["size"], 16);
  EXPECT_EQ(calls("DownloadItem")[0]["high_priority"], true);
  EXPECT_EQ(calls("GetItemState").size(), 4u);
  // The subscribe call is ready at its first poll, so the three pauses all belong to the wait for
  // the download.
  EXPECT_EQ(time_.sleeps, 3);
}

// Running out of download time is a normal answer with installed false, not an error: the
// subscription itself has succeeded.
TEST_F(SteamChildTest, SubscribeAnswersNotInstalledAfterNinetySeconds) {
  use("full", {{"item_states", {16}}});
  const auto got = run({"subscribe", "7"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, json::parse(R"({"id":7,"installed":false})"));
  EXPECT_GE(time_.seconds(), 90.0);
  EXPECT_LT(time_.seconds(), 90.2);
}

TEST_F(SteamChildTest, ItemRequestFailures) {
  struct Case {
    std::vector<std::string> words;
    json script;
    const char* error;
  };
  // The id is read only after Steam has started, so even a malformed one must end with a shutdown.
  // An empty {} script is a null JSON value, so the double has to accept the text "null" as well
  // as an object.
  const std::vector<Case> cases = {
      {{"subscribe"}, {}, "cannot parse integer from empty string"},
      {{"subscribe", ""}, {}, "cannot parse integer from empty string"},
      {{"subscribe", "-3"}, {}, "invalid digit found in string"},
      {{"unsubscribe", "12a"}, {}, "invalid digit found in string"},
      {{"subscribe", "18446744073709551616"}, {}, "number too large to fit in target type"},
      {{"subscribe", "5"}, {{"subscribe_result", 2}}, "Steam would not subscribe to this item (code 2)."},
      {{"subscribe", "5"}, {{"subscribe_call", 0}}, "Steam turned the request down."},
      {{"unsubscribe", "5"}, {{"unsubscribe_result", 8}}, "Steam would not unsubscribe from this item (code 8)."},
      {{"unsubscribe", "5"}, {{"unsubscribe_call", 0}}, "Steam turned the request down."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.words).dump());
    use("full", c.script);
    const auto got = run(c.words);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(names().back(), "SteamAPI_Shutdown");
  }
}

TEST_F(SteamChildTest, UnsubscribeAnswersNotInstalled) {
  use("full");
  const auto got = run({"unsubscribe", "99"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, json::parse(R"({"id":99,"installed":false})"));
  EXPECT_EQ(calls("GetAPICallResult")[0]["callback"], 1315);
  // Leaving an item must not trigger a download, which is a step of subscribing alone.
  EXPECT_TRUE(calls("DownloadItem").empty());
}

TEST_F(SteamChildTest, WritesOneCompactLineAndTheStatus) {
  use("full", {{"init", 2}, {"init_error", "first line\nsecond line"}});
  std::ostringstream out;
  EXPECT_EQ(steam_helper_run({lib_.string(), "browse"}, out, time_.clock()), 1);
  const std::string text = out.str();
  // The line break inside Steam's error text must leave as a JSON escape. The first real line
  // break is then the last character, and the reader can treat one line as one answer.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(json::parse(text)["error"],
            "Steam did not answer. Make sure Steam is open and signed in to the account that owns Loam Vale. "
            "(first line\nsecond line)");

  use("full");
  std::ostringstream ok;
  EXPECT_EQ(steam_helper_run({lib_.string(), "unsubscribe", "4"}, ok, time_.clock()), 0);
  EXPECT_EQ(ok.str(), "{\"ok\":{\"id\":4,\"installed\":false}}\n");
}

// Takes a copy of the double's log when the first byte of the line arrives.
class LogAtFirstWrite : public std::stringbuf {
 public:
  explicit LogAtFirstWrite(std::function<std::vector<std::string>()> read) : read_(std::move(read)) {}
  // Empty until something is written, then fixed: later writes do not replace the first copy.
  std::optional<std::vector<std::string>> seen;

 protected:
  // A stream may deliver text in blocks, through here, or as single characters, through
  // overflow(). Both are covered, so it does not matter how the line is written. The log is read
  // before the bytes are stored.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!seen) seen = read_();
    return std::stringbuf::xsputn(s, n);
  }
  // A new string buffer has no room set aside, so a first single character always lands here.
  // Later ones may skip this function, which is harmless once the copy is taken.
  int_type overflow(int_type c) override {
    if (!seen) seen = read_();
    return std::stringbuf::overflow(c);
  }

 private:
  std::function<std::vector<std::string>()> read_;
};

TEST_F(SteamChildTest, FreesTheLibraryOnceAfterShutdownAndBeforeTheLine) {
  struct Case {
    std::string variant;
    json script;
    std::vector<std::string> words;
    std::vector<std::string> ending;  // the log's last entries
  };
  // Shutdown appears only where Steam was started and the export exists; the unloading ends every
  // case. "subscribe" with "x" and "fetch" end right after the utils accessor, which shows that
  // the words are judged once both interfaces have been looked up.
  const std::vector<Case> cases = {
      {"full", {}, {"unsubscribe", "4"}, {"GetAPICallResult", "SteamAPI_Shutdown", kUnloaded}},
      {"full", {{"send_call", 0}}, {"browse"}, {"ReleaseQueryUGCRequest", "SteamAPI_Shutdown", kUnloaded}},
      {"full", {}, {"subscribe", "x"}, {"SteamAPI_SteamUtils_v010", "SteamAPI_Shutdown", kUnloaded}},
      {"full", {}, {"fetch"}, {"SteamAPI_SteamUtils_v010", "SteamAPI_Shutdown", kUnloaded}},
      {"no_ugc", {}, {"browse"}, {"SteamAPI_SteamUtils_v010", "SteamAPI_Shutdown", kUnloaded}},
      {"no_shutdown", {}, {"unsubscribe", "4"}, {"GetAPICallResult", kUnloaded}},
      {"full", {{"init", 1}}, {"browse"}, {"SteamAPI_InitFlat", kUnloaded}},
      {"no_init", {}, {"browse"}, {kUnloaded}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant + " " + json(c.words).dump());
    use(c.variant, c.script);
    std::vector<std::string> args = {lib_.string()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    LogAtFirstWrite buffer([this] { return raw_names(); });
    std::ostream out(&buffer);
    steam_helper_run(args, out, time_.clock());
    ASSERT_TRUE(buffer.seen.has_value());
    const auto& before_line = *buffer.seen;
    // Must hold before the subtraction below, which would otherwise step in front of the log's
    // beginning.
    ASSERT_GE(before_line.size(), c.ending.size());
    EXPECT_EQ(std::vector<std::string>(before_line.end() - static_cast<long>(c.ending.size()), before_line.end()),
              c.ending);
    // The library can be freed by shutdown_steam or when its owner ends. Exactly one of the two
    // may take effect.
    EXPECT_EQ(std::count(before_line.begin(), before_line.end(), kUnloaded), 1);
    EXPECT_EQ(raw_names(), before_line);  // nothing more once the line is out
  }
}

}  // namespace
}  // namespace kestrava
