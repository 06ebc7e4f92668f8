#include "core/formats/keyvalues.h"

#include <gtest/gtest.h>

namespace kestrava {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(parse_key_values(c.text), c.expected) << c.name;
}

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
  EXPECT_EQ(kv.at("libraryfolders/0/path"), "/home/u/.steam/steam");
  EXPECT_EQ(kv.at("libraryfolders/1/path"), "/mnt/games/SteamLibrary");
  EXPECT_EQ(kv.at("libraryfolders/1/apps/3712480"), "123456");
  EXPECT_EQ(kv.size(), 4u);
}

}  // namespace
}  // namespace kestrava
