/*
 * Checks how mod.toml text becomes a Manifest: the kind of mod, the fallbacks for id and name, and
 * what happens to values of the wrong kind. Each test parses its text with the real TOML reader
 * through parsed() and looks at the resulting record or at one of the smaller functions behind it.
 */
#include "core/formats/manifest.h"

#include <gtest/gtest.h>

#include "core/formats/toml_read.h"

namespace kestrava {
namespace {

// Uses EXPECT because ASSERT macros work just in functions returning void. On a parse failure the
// test is marked failed and goes on with an empty table.
toml::table parsed(std::string_view text) {
  auto table = parse_toml(text);
  EXPECT_TRUE(table) << text;
  return table ? std::move(*table) : toml::table{};
}

// The last row has "format" inside a section, which does not count: the key must be at the top
// level.
TEST(Manifest, TellsLoaderModsFromGameFormatMods) {
  const std::pair<const char*, bool> cases[] = {
      {"name = \"x\"\nid = \"other\"\n", true},
      {"format = 2\n", false},
      {"format = \"anything\"\n", false},
      {"item = 3\n", false},
      {"[[item]]\nid = \"a\"\n", false},
      {"[x]\nformat = 2\n", true},
  };
  for (const auto& [text, loader] : cases) EXPECT_EQ(is_loader_manifest(parsed(text)), loader) << text;
}

// Covers both fallbacks in turn. In the last row the id is not a text or number and the folder
// "__" is all prefix, so the id ends up empty and the name follows it.
TEST(Manifest, TheIdComesFromTheKindOfMod) {
  struct Case {
    const char* text;
    const char* folder;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"id = \"Other\"\nname = \"Tool\"\n", "_MyTool", "MyTool", "Tool"},
      {"format = 2\n", ".hidden_mod", "hidden_mod", "hidden_mod"},
      {"format = 2\nid = 17\n", "x", "17", "17"},
      {"format = 2\nid = \"\"\nname = \"\"\n", "_._mod", "mod", "mod"},
      {"format = 2\nid = \"tiltbed\"\nname = true\n", "f", "tiltbed", "tiltbed"},
      {"format = 2\nid = true\n", "__", "", ""},
  };
  for (const Case& c : cases) {
    const Manifest m = read_manifest(parsed(c.text), c.folder);
    EXPECT_EQ(m.id, c.id) << c.text;
    EXPECT_EQ(m.name, c.name) << c.text;
  }
}

// Mixes usable and unusable elements in each list to show that one bad element does not cost its
// neighbours.
TEST(Manifest, ReadsEveryFieldTakingWhatItCan) {
  const Manifest m = read_manifest(parsed(R"(
format = 2
id = "tiltbed"
author = "Rin"
version = 1.0
loader = 3
game = ["1a2b3c4", 5, "ffff000"]
requires = ["base", {id = "lib", min_version = 3}, {id = "half", min_version = 3.5}, 7, {min_version = true}]
item = ["text", {id = "bed", file = "bed.toml"}, {id = "nofile"}]
)"),
                                   "folder");
  EXPECT_EQ(m.author, "Rin");
  // The float 1.0 loses its fraction when written as text, so a version typed without quotes reads
  // "1".
  EXPECT_EQ(m.version, "1");
  EXPECT_EQ(m.loader, "3");
  EXPECT_FALSE(m.is_loader_mod);
  EXPECT_EQ(m.game, (std::vector<std::string>{"1a2b3c4", "ffff000"}));
  // Five elements are given and the bare 7 is dropped. The table without an id stays, as the
  // fourth.
  ASSERT_EQ(m.requirements.size(), 4u);
  EXPECT_EQ(m.requirements[0].id, "base");
  EXPECT_EQ(m.requirements[0].min_version, 0);
  EXPECT_EQ(m.requirements[1].id, "lib");
  EXPECT_EQ(m.requirements[1].min_version, 3);
  EXPECT_EQ(m.requirements[2].id, "half");
  EXPECT_EQ(m.requirements[2].min_version, 0);
  EXPECT_EQ(m.requirements[3].id, "");
  // The plain text in the list is dropped; the two tables stay.
  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_EQ(m.items[0].id, "bed");
  EXPECT_EQ(m.items[0].file, "bed.toml");
  EXPECT_EQ(m.items[1].file, "");

  // Single values in place of lists: "game" takes a lone text, while "requires" does not and stays
  // empty.
  const Manifest single = read_manifest(parsed("game = \"abc\"\nrequires = \"x\"\nitem = {id = \"a\"}\n"), "f");
  EXPECT_EQ(single.game, std::vector<std::string>{"abc"});
  EXPECT_TRUE(single.requirements.empty());
  EXPECT_EQ(single.author, "");
  EXPECT_EQ(single.version, "");
}

// 1e20 is written out in full, and the largest 64-bit integer keeps every digit because integers
// do not pass through a double.
TEST(Manifest, ValueTextWritesNumbersShortAndWithoutExponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"v = 2.0", "2"},       {"v = 0.5", "0.5"},         {"v = -17", "-17"},
      {"v = 1e20", "100000000000000000000"}, {"v = 1.5e-3", "0.0015"}, {"v = 0.1", "0.1"},
      {"v = inf", "inf"},     {"v = -inf", "-inf"},        {"v = nan", "NaN"},
      {"v = true", ""},       {"v = 1979-05-27", ""},      {"v = [1]", ""},
      {"v = {}", ""},         {"v = \"text\"", "text"},    {"v = 9223372036854775807", "9223372036854775807"},
  };
  for (const auto& [text, expected] : cases) {
    const toml::table table = parsed(text);
    EXPECT_EQ(value_text(table.get("v")), expected) << text;
  }
  EXPECT_EQ(value_text(nullptr), "");
}

// Stripping stops at the first other character, so the "._" inside "a._b" stays, and a name made
// of prefix characters becomes empty.
TEST(Manifest, OffPrefixRules) {
  EXPECT_TRUE(has_off_prefix("_a"));
  EXPECT_TRUE(has_off_prefix(".a"));
  EXPECT_FALSE(has_off_prefix("a_"));
  EXPECT_FALSE(has_off_prefix(""));
  EXPECT_EQ(strip_off_prefix("_._mod"), "mod");
  EXPECT_EQ(strip_off_prefix("._."), "");
  EXPECT_EQ(strip_off_prefix("a._b"), "a._b");
}

}  // namespace
}  // namespace kestrava
