/*
 * Pins the written text of sets.json, what the reader accepts or refuses, and how changes reach
 * the disk. Format tests work on text alone through parse_sets and sets_file_text; each test that
 * touches the disk makes its own temporary folder. Full error texts are compared, so a change of
 * wording fails here too.
 */
#include "core/library/sets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/fileops.h"

namespace kestrava {
namespace {

// Opens in binary mode so that no line ending is translated before the exact comparison. A file
// that cannot be opened gives an empty string, which then fails that comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SetsFile, MissingFileLoadsEmptyAndSavesFourLines) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  auto sets = load_sets(dir->path());
  ASSERT_TRUE(sets);
  EXPECT_EQ(*sets, Sets{});
  ASSERT_TRUE(save_sets(dir->path(), *sets));
  // An absent active name is written as null, not left out, and no line break follows the last
  // brace.
  EXPECT_EQ(read_text(dir->path() / "sets.json"), "{\n  \"active\": null,\n  \"sets\": []\n}");
}

TEST(SetsFile, WrittenFormKeepsFieldOrderAndLeavesEmptyVersionsOut) {
  // The second entry has an empty version, so its object must end after "n". Its name holds a
  // quote, which is escaped, and a "ü", which stays as UTF-8.
  const Sets sets{"Dig",
                  {{"Dig", {{"local:tiltbed", "tiltbed", "Tilt Bed", "1.2"}, {"workshop:1", "w", "Wü \"q\"", ""}}},
                   {"Empty", {}}}};
  EXPECT_EQ(sets_file_text(sets),
            "{\n"
            "  \"active\": \"Dig\",\n"
            "  \"sets\": [\n"
            "    {\n"
            "      \"name\": \"Dig\",\n"
            "      \"mods\": [\n"
            "        {\n"
            "          \"k\": \"local:tiltbed\",\n"
            "          \"i\": \"tiltbed\",\n"
            "          \"n\": \"Tilt Bed\",\n"
            "          \"v\": \"1.2\"\n"
            "        },\n"
            "        {\n"
            "          \"k\": \"workshop:1\",\n"
            "          \"i\": \"w\",\n"
            "          \"n\": \"Wü \\\"q\\\"\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Empty\",\n"
            "      \"mods\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = parse_sets(sets_file_text(sets));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, sets);
}

TEST(SetsFile, ReaderAcceptsBothFormsAndSkipsUnknownMembers) {
  struct Case {
    const char* text;
    Sets expected;
  };
  const Entry a{"local:a", "a", "A", ""};
  const Entry b{"local:b", "b", "B", "2"};
  // An array stands for an object by position: [active, sets], [name, mods] and [k, i, n] with v
  // as an optional fourth. So ["X",[["S",[]]]] is active "X" with one empty set "S". Both forms
  // may be mixed in one list, an active name needs no matching set, and two sets of the same name
  // both stay.
  const Case cases[] = {
      {R"({"sets":[]})", {}},
      {R"({"active":null,"sets":[]})", {}},
      {R"({"sets":[],"active":"X"})", {"X", {}}},
      {R"([null,[]])", {}},
      {R"(["X",[["S",[]]]])", {"X", {{"S", {}}}}},
      {R"({"sets":[{"mods":[["local:a","a","A"],{"v":"2","n":"B","i":"b","k":"local:b"}],"name":"S"}]})",
       {std::nullopt, {{"S", {a, b}}}}},
      {R"({"extra":{"deep":[1,{"x":null}]},"sets":[{"name":"S","mods":[{"k":"local:a","i":"a","n":"A","zz":[]}],"more":7}]})",
       {std::nullopt, {{"S", {a}}}}},
      // A repeated key inside an unknown member is none of the records' business.
      {R"({"extra":{"name":1,"name":2},"sets":[]})", {}},
      {R"({"sets":[{"name":"S","mods":[]},{"name":"S","mods":[]}]})", {std::nullopt, {{"S", {}}, {"S", {}}}}},
      {" \n\t{\"sets\":[]} \r\n ", {}},
  };
  for (const auto& c : cases) {
    auto sets = parse_sets(c.text);
    ASSERT_TRUE(sets) << c.text << ": " << sets.error().text();
    EXPECT_EQ(*sets, c.expected) << c.text;
  }
}

TEST(SetsFile, ReaderRefusesWhatIsNoSetsRecord) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: the JSON parser's own text
  };
  // A repeated "active" is refused even when both values are null: what counts is that the field
  // was seen, not that it holds a name. A missing "active" is no error, so {} is refused for
  // "sets".
  const Case cases[] = {
      {"", nullptr},
      {"{", nullptr},
      {R"({"sets":[]} {})", nullptr},
      {R"({"sets":[]}x)", nullptr},
      {R"({})", "missing field \"sets\" in the saved sets"},
      {R"({"active":"X"})", "missing field \"sets\" in the saved sets"},
      {R"({"sets":[],"sets":[]})", "duplicate field \"sets\""},
      {R"({"active":null,"active":null,"sets":[]})", "duplicate field \"active\""},
      {R"({"sets":[{"name":"S","mods":[{"k":"a","k":"a","i":"i","n":"n"}]}]})", "duplicate field \"k\""},
      {R"({"sets":[{"name":"S","mods":[],"mods":[]}]})", "duplicate field \"mods\""},
      {R"([null])", "invalid length 1 of the saved sets, expected 2 elements"},
      {R"([null,[],1])", "invalid length 3 of the saved sets, expected 2 elements"},
      {R"({"sets":[{"name":"S"}]})", "missing field \"mods\" in a set"},
      {R"({"sets":[["S"]]})", "invalid length 1 of a set, expected 2 elements"},
      {R"({"sets":[["S",[["k","i"]]]]})", "invalid length 2 of an entry, expected 3 or 4 elements"},
      {R"({"sets":[["S",[["k","i","n","v","x"]]]]})", "invalid length 5 of an entry, expected 3 or 4 elements"},
      {R"({"sets":[["S",[{"k":"k","i":"i"}]]]})", "missing field \"n\" in an entry"},
      {R"({"sets":[["S",[["k","i",3]]]]})", "invalid type for \"n\": number, expected a string"},
      {R"({"sets":[[7,[]]]})", "invalid type for \"name\": number, expected a string"},
      {R"({"sets":{}})", "invalid type for \"sets\": object, expected an array"},
      {R"({"active":1,"sets":[]})", "invalid type for \"active\": number, expected a string"},
      {R"("sets")", "invalid type: string, expected the saved sets as an object or array"},
  };
  for (const auto& c : cases) {
    auto sets = parse_sets(c.text);
    ASSERT_FALSE(sets) << c.text;
    if (c.error) {
      EXPECT_EQ(sets.error().text(), c.error) << c.text;
    } else {
      EXPECT_TRUE(sets.error().message.starts_with("parse error") ||
                  sets.error().message.starts_with("syntax error"))
          << sets.error().message;
    }
  }
}

// The whole document counts: 512 levels read, 513 are refused, also when the
// deep value is an unknown member the reader would skip.
TEST(SetsFile, NestingIsBoundedAtFiveHundredTwelveLevels) {
  // The outer object is the first level, so only levels - 1 arrays are added: 512 gives 511
  // brackets inside one object. They are all closed, which leaves depth as the sole reason to
  // refuse.
  const auto nested = [](size_t levels) {
    return "{\"extra\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + ",\"sets\":[]}";
  };
  auto deepest = parse_sets(nested(512));
  ASSERT_TRUE(deepest) << deepest.error().text();
  EXPECT_EQ(*deepest, Sets{});
  auto deeper = parse_sets(nested(513));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().text(), "values nested deeper than 512 levels");
}

TEST(SetsFile, UnreadableFileIsNamedAboveTheReadersText) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(write_atomic(dir->path() / "sets.json", R"({"sets":[],"sets":[]})"));
  auto sets = load_sets(dir->path());
  ASSERT_FALSE(sets);
  EXPECT_EQ(sets.error().text(), "Your saved sets can't be read (sets.json).: duplicate field \"sets\"");

  // The byte 0xFF occurs nowhere in UTF-8. This refusal carries no cause, unlike the repeated
  // field above.
  ASSERT_TRUE(write_atomic(dir->path() / "sets.json", "{\"sets\":[[\"\xff\",[]]]}"));
  sets = load_sets(dir->path());
  ASSERT_FALSE(sets);
  EXPECT_EQ(sets.error().causes.size(), 0u);
}

TEST(SetsFile, UnknownMembersAreDroppedOnSave) {
  // One unknown member sits at each level: record, set and entry. They are skipped on reading, so
  // saving has nothing to write them from.
  auto parsed = parse_sets(R"({"junk":1,"sets":[{"name":"S","x":2,"mods":[{"k":"k","i":"i","n":"n","y":3}]}]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(sets_file_text(*parsed).find("junk"), std::string::npos);
  EXPECT_EQ(sets_file_text(*parsed).find("\"x\""), std::string::npos);
}

TEST(UpsertSet, ReplacesTheFirstOfItsNameInPlaceElseAppends) {
  // Two sets share the name "B" and only the replacement has an entry, so the mod counts show that
  // index 1 was replaced and index 2 left alone.
  std::vector<Set> sets = {{"A", {}}, {"B", {}}, {"B", {}}};
  upsert_set(sets, {"B", {{"k", "i", "n", ""}}});
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[1].mods.size(), 1u);
  EXPECT_TRUE(sets[2].mods.empty());
  // Names are compared with case, so "b" matches neither "B" and goes to the end.
  upsert_set(sets, {"b", {}});
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[3].name, "b");
}

TEST(UpdateSets, ConcurrentChangesAreAllKept) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // If two updates of the file could overlap, the later save would drop the earlier one's set. t
    // is captured by value because the loop goes on changing it, and it keeps the names distinct.
    threads.emplace_back([&, t] {
      auto done = update_sets(dir->path(), [t](Sets& sets) -> Result<void> {
        upsert_set(sets.sets, {"set " + std::to_string(t), {}});
        return {};
      });
      EXPECT_TRUE(done);
    });
  }
  for (auto& thread : threads) thread.join();
  auto sets = load_sets(dir->path());
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->sets.size(), 16u);
}

TEST(UpdateSets, AFailedChangeWritesNothing) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  // The folder starts without sets.json, so its absence afterwards shows that the failed callback
  // stopped the save. The callback's error comes back as it was.
  auto done = update_sets(dir->path(), [](Sets&) -> Result<void> { return fail("no"); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "no");
  EXPECT_FALSE(fs::exists(dir->path() / "sets.json"));
}

}  // namespace
}  // namespace kestrava
