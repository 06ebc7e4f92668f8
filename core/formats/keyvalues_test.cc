/*
 * Checks the KeyValues reader against small texts, a realistic library folders file and texts
 * built to sit on either side of its two bounds. The tables compare the whole returned map, so a
 * stray or missing entry fails as well as a wrong value. The helpers below generate deeply nested
 * or key-heavy text together with the key path expected from it.
 */
#include "core/formats/keyvalues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrava {
namespace {

// Each row isolates one reading rule. Empty section names still add their separators: opening ""
// twice makes the path "/", and the key "k" below it is stored as "//k"; after both braces close,
// "t" is stored with no prefix.
TEST(KeyValues, ReadsSteamsTextForm) {
  const struct {
    const char* name;
    std::string text;
    KeyValues expected;
  } cases[] = {
      {"nested sections",
       R"("AppWorkshop" { "WorkshopItemDetails" { "1234" { "subscribedby" "42" } } })",
       {{"appworkshop/workshopitemdetails/1234/subscribedby", "42"}}},
      {"later value wins", R"("s" { "k" "1" "k" "2" })", {{"s/k", "2"}}},
      {"escapes", R"("k" "a\tb" "p" "C:\\Games" "q" "say \"hi\"" "n" "x\ny" "o" "\z")",
       {{"k", "a\tb"}, {"p", "C:\\Games"}, {"q", "say \"hi\""}, {"n", "x\ny"}, {"o", "z"}}},
      {"keys lower-cased, values kept", R"("LibraryFolders" { "Path" "Yes" })", {{"libraryfolders/path", "Yes"}}},
      {"full lower-casing", "\"\xC3\x84PFEL\" \"X\"", {{"\xC3\xA4pfel", "X"}}},
      {"pending key survives a closing brace", R"("a" } "b")", {{"a", "b"}}},
      {"brace before any key does nothing", R"({ "k" "v" })", {{"k", "v"}}},
      {"text ends inside a value", R"("k" "unfinished)", {{"k", "unfinished"}}},
      {"text ends inside a key", R"("k" "v" "dangling)", {{"k", "v"}}},
      {"unquoted value is not read", R"("k" 5 "v")", {{"k", "v"}}},
      {"single slash skipped", R"("k" /"v")", {{"k", "v"}}},
      {"comments", "// \"x\" \"y\"\n\"k\" // \"no\"\n\"v\" // end", {{"k", "v"}}},
      {"slashes inside strings are text", R"("k" "//not a comment")", {{"k", "//not a comment"}}},
      {"line breaks kept in strings", "\"k\" \"a\nb\"", {{"k", "a\nb"}}},
      {"trailing backslash dropped", "\"k\" \"ab\\", {{"k", "ab"}}},
      {"empty section names", R"("" { "" { "k" "v" } } "t" "u")", {{"//k", "v"}, {"t", "u"}}},
      {"unbalanced braces", R"(} } "s" { "k" "v")", {{"s/k", "v"}}},
      {"nothing", "", {}},
  };
  // The reader answers an optional, so a refused text compares unequal to every expected map, the
  // empty one of the last row included.
  for (const auto& c : cases) EXPECT_EQ(parse_key_values(c.text), c.expected) << c.name;
}

// Line breaks and tabs between tokens carry no meaning, and numbered sections become ordinary path
// parts.
TEST(KeyValues, ReadsALibraryFoldersFile) {
  const std::string text = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/u/.steam/steam"
		"apps"
		{
			"228980"		"2"
		}
	}
	"1"
	{
		"path"		"/mnt/games/SteamLibrary"
		"apps"
		{
			"3712480"		"123456"
		}
	}
}
)";
  const auto kv = parse_key_values(text);
  // The lines below dereference the optional, so the test has to stop here if nothing was read.
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->at("libraryfolders/0/path"), "/home/u/.steam/steam");
  EXPECT_EQ(kv->at("libraryfolders/1/path"), "/mnt/games/SteamLibrary");
  EXPECT_EQ(kv->at("libraryfolders/1/apps/3712480"), "123456");
  // Two paths and two app entries: a section stores nothing for itself, just for the values inside
  // it.
  EXPECT_EQ(kv->size(), 4u);
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Sections opened depth deep, one value inside, all closed again.
std::string nested(size_t depth) { return repeated("\"a\"{", depth) + "\"k\" \"v\"" + repeated("}", depth); }

// The key path matching nested(depth): depth 2 gives "a/a/k".
std::string nested_key(size_t depth) { return repeated("a/", depth) + "k"; }

// One section of a long name holding `values` values: every value's key
// repeats the name, so the stored keys outgrow the text.
std::string long_section(size_t values) {
  // Each value adds 7 bytes of text but counts 1002 bytes of key. All of them share one key, so
  // the map ends with a single entry; the bound still counts every value read.
  return "\"" + std::string(1000, 'x') + "\" {" + repeated("\"k\" \"v\"", values) + "}";
}

// The most values long_section may hold: its keys (the name, "/" and "k"
// each) within the bound for its text.
size_t long_section_most() {
  // With n values the text has 1005 + 7n bytes. At 18 the keys take 18036 of the 18096 bytes
  // allowed; at 19 they would take 19038 of 18208, so the answer is 18.
  size_t values = 0;
  while ((values + 1) * 1002 <= kMaxKeyValuesKeyBytesPerByte * long_section(values + 1).size()) ++values;
  return values;
}

// Pairs each bound with the first input past it. A refusal drops values already stored, as the row
// with a value before 513 levels shows, and closing sections gives their depth back, so 512 levels
// twice in a row still read.
TEST(KeyValues, ReadsUpToItsBoundsAndNothingPastThem) {
  const size_t most = long_section_most();
  const struct {
    const char* name;
    std::string text;
    std::optional<KeyValues> expected;
  } cases[] = {
      {"512 levels", nested(512), KeyValues{{nested_key(512), "v"}}},
      {"513 levels", nested(513), std::nullopt},
      {"512 levels twice over", nested(512) + nested(512), KeyValues{{nested_key(512), "v"}}},
      {"braces without keys do not nest", repeated("{", 100000) + nested(512), KeyValues{{nested_key(512), "v"}}},
      {"513 levels after a value", R"("t" "u")" + nested(513), std::nullopt},
      {"a section that never closes", repeated("\"a\"{\"b\"\"c\"", 30000), std::nullopt},
      {"keys at their bound", long_section(most), KeyValues{{std::string(1000, 'x') + "/k", "v"}}},
      {"keys past their bound", long_section(most + 1), std::nullopt},
  };
  // An expected nullopt matches a refusal and nothing else; an empty map would fail the row.
  for (const auto& c : cases) EXPECT_EQ(parse_key_values(c.text), c.expected) << c.name;
  // Far from its bound for any real file: the long name holds a dozen values.
  EXPECT_GT(most, 12u);
}

// A flat file stores keys no longer than its text: a megabyte of them reads.
TEST(KeyValues, ReadsAMegabyteOfValues) {
  std::string text = "\"AppWorkshop\" {";
  // Serves both as the next key and as the count of lines written. The keys are all different, so
  // the map must end with exactly this many entries.
  size_t values = 0;
  while (text.size() < (1u << 20)) text += "\"" + std::to_string(values++) + "\" \"1\"\n";
  text += "}";
  const auto kv = parse_key_values(text);
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->size(), values);
  EXPECT_EQ(kv->at("appworkshop/0"), "1");
}

}  // namespace
}  // namespace kestrava
