/*
 * Exercises TOML reading from both ends: text goes straight to parse_toml, while files written to
 * a temporary folder go through load_toml_file, whose error is then turned into the checker's
 * sentence. The tests share no state; those that need files make their own folder. The nesting
 * tests build their input with repeated and measure an accepted table with tree_depth.
 */
#include "core/formats/toml_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/fileops.h"

namespace kestrava {
namespace {

// The expected order holds only for unsigned bytes: 'B' is 0x42, '_' 0x5F, 'a' 0x61, "a" precedes
// "a b" as its prefix, and the key starting with 0xC3 comes last. Signed bytes would put that key
// first, and an order that ignores case would move "B".
TEST(TomlRead, KeysComeOutInByteOrder) {
  auto table = parse_toml("z = 1\n\"\xC3\xA9\" = 2\nB = 3\na = 4\n\"a b\" = 5\n_ = 6\n");
  ASSERT_TRUE(table);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *table) keys.emplace_back(key.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "a b", "z", "\xC3\xA9"}));
}

TEST(TomlRead, AccessorsTestTheExactKind) {
  // The value three is written as an integer, a float and a string, so an accessor that converted,
  // even without loss, would be caught.
  auto table = parse_toml("i = 3\nf = 3.0\nb = true\ns = \"3\"\nd = 1979-05-27\n");
  ASSERT_TRUE(table);
  EXPECT_EQ(toml_integer(table->get("i")), 3);
  EXPECT_EQ(toml_integer(table->get("f")), std::nullopt);
  EXPECT_EQ(toml_integer(table->get("b")), std::nullopt);
  EXPECT_EQ(toml_integer(table->get("s")), std::nullopt);
  EXPECT_EQ(toml_integer(table->get("d")), std::nullopt);
  EXPECT_EQ(toml_integer(nullptr), std::nullopt);
  EXPECT_EQ(toml_float(table->get("i")), std::nullopt);
  EXPECT_EQ(toml_float(table->get("f")), 3.0);
  EXPECT_EQ(toml_bool(table->get("i")), std::nullopt);
  EXPECT_EQ(toml_bool(table->get("b")), true);
  EXPECT_EQ(toml_string(table->get("i")), nullptr);
  ASSERT_NE(toml_string(table->get("s")), nullptr);
  EXPECT_EQ(*toml_string(table->get("s")), "3");
}

TEST(TomlRead, EveryLeadingByteOrderMarkIsRemoved) {
  // The literals are split before "a" because a hex escape swallows every hex digit after it, and
  // "a" is one.
  EXPECT_EQ(strip_leading_boms("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" "a"), "a");
  EXPECT_EQ(strip_leading_boms("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
  auto table = parse_toml("\xEF\xBB\xBF\xEF\xBB\xBF" "a = 1\n");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(toml_integer(table->get("a")), 1);
  // Only marks at the very start are removed; this one stays in the text, and the reader refuses
  // it.
  EXPECT_FALSE(parse_toml("a = \xEF\xBB\xBF" "1\n"));
}

TEST(TomlRead, ParseErrorsAreTheReadersTrimmedDescription) {
  auto table = parse_toml("a = \n");
  ASSERT_FALSE(table);
  EXPECT_FALSE(table.error().empty());
  EXPECT_NE(table.error().front(), ' ');
  EXPECT_NE(table.error().back(), '\n');
}

// A number out of range is the text's fault, not a want of memory: it is a
// finding like any other, under a memory limit or not.
TEST(TomlRead, NumbersOutOfRangeAreTheReadersError) {
  // 1e999 is past the largest double (about 1.8e308), and the run of nines is past int64_t's
  // 9.2e18.
  for (const char* text : {"x = 1e999\n", "x = -1e999\n", "x = 99999999999999999999\n"}) {
    SCOPED_TRACE(text);
    // Starts out holding an empty table, so the ASSERT_FALSE below passes only if parse_toml
    // returned an error.
    std::expected<toml::table, std::string> table;
    EXPECT_NO_THROW(table = parse_toml(text));
    ASSERT_FALSE(table);
    EXPECT_FALSE(table.error().empty());
  }
}

TEST(TomlRead, FileFailuresGiveTheCheckersSentences) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path dir = temp->path();
  // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
  // before the path is returned. The string_view carries embedded NULs through.
  const auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  // An empty text means that only the fault is compared, because the rest of the sentence is the
  // reader's own wording.
  struct Case {
    fs::path path;
    TomlFileFault fault;
    std::string text;
  };
  // A folder given as the file counts as unreadable, with the same sentence as a missing one. The
  // UTF-16 bytes need the explicit length 8, since the literal holds NULs.
  const Case cases[] = {
      {dir / "missing.toml", TomlFileFault::unreadable, "This file is missing."},
      {dir, TomlFileFault::unreadable, "This file is missing."},
      {write("utf16.toml", std::string("\xFF\xFE" "a\0=\0" "1\0", 8)), TomlFileFault::not_utf8,
       "Not saved as UTF-8 text."},
      {write("bad.toml", "a = [1,\n"), TomlFileFault::not_toml, ""},
  };
  for (const Case& c : cases) {
    auto table = load_toml_file(c.path);
    ASSERT_FALSE(table) << c.path;
    EXPECT_EQ(table.error().fault, c.fault) << c.path;
    if (!c.text.empty()) {
      EXPECT_EQ(toml_file_error_text(table.error()), c.text);
    }
  }
  auto bad = load_toml_file(dir / "bad.toml");
  EXPECT_EQ(toml_file_error_text(bad.error()), "Not valid TOML: " + bad.error().detail);
  EXPECT_TRUE(load_toml_table_or_empty(dir / "bad.toml").empty());
  auto good = load_toml_file(write("good.toml", "\xEF\xBB\xBF" "a = 1\n"));
  ASSERT_TRUE(good);
  EXPECT_EQ(toml_integer(good->get("a")), 1);
}

TEST(TomlRead, AFifoIsRefusedWithoutWaiting) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path path = temp->path() / "mod.toml";
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // loader that waited would hang the test.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto table = load_toml_file(path);
  ASSERT_FALSE(table);
  EXPECT_EQ(toml_file_error_text(table.error()), "This file is missing.");
}

TEST(TomlRead, AHugeFileIsRefusedUnread) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path path = temp->path() / "mod.toml";
  std::ofstream(path) << "a = 1\n";
  // A sparse 3 GiB file: refusing it must not mean reading it.
  ASSERT_EQ(::truncate(path.c_str(), 3ll * 1024 * 1024 * 1024), 0);
  auto table = load_toml_file(path);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().fault, TomlFileFault::too_large);
  EXPECT_EQ(toml_file_error_text(table.error()), "Over 8 MB, too big to read as TOML.");
  std::ofstream(temp->path() / "small.toml") << "a = 1\n";
  // "a = 1\n" is six bytes: a limit of 5 refuses it and a limit of 6 accepts it, so the limit
  // itself is still allowed.
  EXPECT_EQ(load_toml_file(temp->path() / "small.toml", 5).error().fault, TomlFileFault::too_large);
  EXPECT_TRUE(load_toml_file(temp->path() / "small.toml", 6));
}

// Joins without a trailing separator: "a" three times with "." gives "a.a.a", and zero times gives
// an empty text.
std::string repeated(std::string_view part, size_t times, std::string_view between = "") {
  std::string text;
  for (size_t i = 0; i < times; ++i) {
    if (i > 0) text += between;
    text += part;
  }
  return text;
}

// The deepest nesting of a parsed value, walked without recursion.
size_t tree_depth(const toml::node& root) {
  size_t deepest = 0;
  // The root is level 0, so "a.b = 1" measures 2. Pending nodes wait in this vector on the heap,
  // so a deep tree cannot exhaust the stack of the code that measures it.
  std::vector<std::pair<const toml::node*, size_t>> todo = {{&root, 0}};
  while (!todo.empty()) {
    // Copies the pair; a reference would dangle after pop_back.
    const auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* table = node->as_table()) {
      for (const auto& [key, value] : *table) todo.emplace_back(&value, depth + 1);
    } else if (const auto* array = node->as_array()) {
      for (const auto& value : *array) todo.emplace_back(&value, depth + 1);
    }
  }
  return deepest;
}

TEST(TomlRead, NestingDeeperThanTheBoundIsRefusedBeforeParsing) {
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  };
  // The bound is no plain count of names: a 300-part header, and a 200-part header with a 200-part
  // key, must be refused too. Levels also add up across constructs: ten inline tables with
  // 100-part keys make 1000. In the header-and-key case the line reported is the key's, where the
  // bound is passed.
  const std::vector<Case> cases = {
      {"dotted key", repeated("a", 40000, ".") + ".b = 1\n", 1},
      {"table header", "x = 1\n[" + repeated("a", 40000, ".") + "]\n", 2},
      {"array of tables header", "[[" + repeated("a", 300, ".") + "]]\n", 1},
      {"quoted parts", repeated("\"a.b\"", 600, " . ") + " = 1\n", 1},
      {"header and key together", "[" + repeated("a", 200, ".") + "]\n" + repeated("b", 200, ".") + " = 1\n", 2},
      {"keys inside inline tables",
       "x = " + repeated("{" + repeated("k", 100, ".") + " = ", 10) + "1" + repeated("}", 10) + "\n", 1},
      {"inline tables inside arrays", "x = " + repeated("[{a.b.c = ", 200) + "1" + repeated("}]", 200) + "\n", 1},
      // The key and 512 arrays: one level past the bound, which comes before
      // the reader's own (smaller) bound on arrays.
      {"arrays one level past the bound", "a = 1\n\nx = " + repeated("[", 512) + repeated("]", 512) + "\n", 3},
  };
  for (const Case& c : cases) {
    auto table = parse_toml(c.text);
    ASSERT_FALSE(table) << c.what;
    EXPECT_EQ(table.error(), "Nested more than 512 levels deep through tables, keys or arrays (line " +
                                 std::to_string(c.line) + ")")
        << c.what;
  }
}

TEST(TomlRead, NestingWithinTheBoundAndTextThatOnlyLooksDeepParse) {
  // Brackets and dots inside strings and comments must not count. The multi-line basic string
  // holds an escaped quote followed by two more, which does not close it, and ends in five quotes:
  // two of content, three that close. The 512-part key sits exactly on the bound.
  const std::vector<std::string> texts = {
      repeated("a", 512, ".") + " = 1\n",
      "[" + repeated("a", 255, ".") + "]\nb = 1\n",
      "[[item]]\nid = \"x\"\n[[item]]\nid = \"y\"\n[engine_voice.idle]\nfile = \"a.wav\"\n",
      "s = \"" + repeated("a", 5000, ".") + "\"\n",
      "t = '" + repeated("[{", 5000) + "'\n",
      "m = \"\"\"\n" + repeated("a.", 5000) + "\\\"\"\"\n" + repeated("[", 5000) + "\"\"\"\"\"\n",
      "l = '''\n" + repeated("{a.b = ", 5000) + "\n'''\n",
      "# " + repeated("a", 5000, ".") + "\nx = 1 # " + repeated("[", 5000) + "\n",
      "v = [\n  1.5, # " + repeated("[", 5000) + "\n  \"]\",\n  { a.b = \"}\" },\n]\n",
      "x = " + repeated("[", 256) + repeated("]", 256) + "\n",
      // An escaped quote does not end a basic string; a backslash does not
      // escape in a literal one.
      "a = [\"\\\"" + repeated("[", 600) + "\"]\n",
      "a = ['b\\', '" + repeated("[", 600) + "']\n",
  };
  for (const std::string& text : texts) {
    auto table = parse_toml(text);
    ASSERT_TRUE(table) << text.substr(0, 80) << ": " << table.error();
    EXPECT_LE(tree_depth(*table), kMaxTomlDepth);
  }
  // The reader's own bound on arrays still answers with its own words, up to
  // the deepest nesting within ours.
  for (const size_t arrays : {size_t{300}, size_t{511}}) {
    // With the key x, 511 arrays make 512 levels, the most let through to the reader; one more
    // array is refused in the test above.
    auto deep_array = parse_toml("x = " + repeated("[", arrays) + repeated("]", arrays) + "\n");
    ASSERT_FALSE(deep_array) << arrays;
    // The macro's name occurs in toml++'s message, not in ours, so finding it shows which of the
    // two bounds answered.
    EXPECT_NE(deep_array.error().find("TOML_MAX_NESTED_VALUES"), std::string::npos) << deep_array.error();
  }
}

TEST(TomlRead, ADeepFileGivesTheNotValidTomlSentence) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path path = temp->path() / "mod.toml";
  std::ofstream(path) << "[" << repeated("a", 40000, ".") << "]\n";
  auto table = load_toml_file(path);
  ASSERT_FALSE(table);
  EXPECT_EQ(toml_file_error_text(table.error()),
            "Not valid TOML: Nested more than 512 levels deep through tables, keys or arrays (line 1)");
}

}  // namespace
}  // namespace kestrava
