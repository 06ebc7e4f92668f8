/*
 * Checks the format-preserving editor by parsing literal TOML texts, editing them and comparing
 * the rendered text byte for byte with the expected result. Documents come from doc_of, except
 * where the parse itself must fail. Edits within a test build on one another, so their order and
 * the shifting table indices matter. Where the text alone is not enough proof, values are read
 * back through the toml_read helpers.
 */
#include "core/formats/toml_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/formats/toml_read.h"

namespace kestrava {
namespace {

// A failed parse is recorded as a test failure, and an empty document is returned so that the
// caller still has an object to work on. EXPECT is used because ASSERT returns without a value and
// so cannot stand in a function that returns one.
TomlDocument doc_of(std::string text) {
  auto doc = TomlDocument::parse(std::move(text));
  EXPECT_TRUE(doc) << (doc ? "" : doc.error());
  return doc ? std::move(*doc) : *TomlDocument::parse("");
}

TEST(TomlEdit, RefusesTextTheReaderRejects) {
  auto doc = TomlDocument::parse("a = = 1\n");
  ASSERT_FALSE(doc);
  // The document must pass the reader's message through unchanged, so the expected text is taken
  // from the reader rather than spelled out.
  EXPECT_EQ(doc.error(), parse_toml("a = = 1\n").error());
  // Keys and headers nested without end are refused before either reads them.
  std::string deep = "[mods]\nx = 1\n[";
  for (int i = 0; i < 40000; ++i) deep += "a.";
  deep += "b]\n";
  auto deep_doc = TomlDocument::parse(deep);
  ASSERT_FALSE(deep_doc);
  EXPECT_EQ(deep_doc.error(), "Nested more than 512 levels deep through tables, keys or arrays (line 3)");
}

TEST(TomlEdit, TellsHowEachKeyIsWritten) {
  const TomlDocument doc = doc_of(
      "v = 1\n"
      "inline = [{id = \"x\"}]\n"
      "dotted.x = 1\n"
      "[t]\n"
      "mod_off = 3 # a key of [t], not of the top level\n"
      "[deep.er]\n"
      "[[list]]\n"
      "[list.sub]\n"
      "[[nested.rows]]\n"
      "['quoted key']\n");
  // A key's shape follows from the first part of its path: [[nested.rows]] makes nested a table,
  // since the array is rows inside it. The key mod_off stands under [t], so at the top level it
  // has no shape.
  const std::pair<const char*, std::optional<TomlShape>> cases[] = {
      {"v", TomlShape::value},           {"inline", TomlShape::value},
      {"dotted", TomlShape::table},      {"t", TomlShape::table},
      {"deep", TomlShape::table},        {"list", TomlShape::array_of_tables},
      {"nested", TomlShape::table},      {"quoted key", TomlShape::table},
      {"mod_off", std::nullopt},
  };
  for (const auto& [key, shape] : cases) EXPECT_EQ(doc.shape(key), shape) << key;
  EXPECT_FALSE(doc.is_array_of_tables("inline"));
  EXPECT_EQ(doc.table_count("inline"), 0u);
  EXPECT_EQ(doc.table_count("list"), 1u);
}

TEST(TomlEdit, TextThatOnlyLooksLikeSectionsIsNotIndexed) {
  // Header look-alikes sit in a multi-line basic string, a literal string, an array, a comment and
  // after an escaped quote. Only the last two headers are real, and their quoted and spaced
  // spellings name the same key.
  const std::string text =
      "s = \"\"\"\n[[mod_off]]\nid = \"fake\"\n\"\"\"\n"
      "l = '''\n[[mod_off]]'''\n"
      "a = [\n  \"[[mod_off]]\", # [[mod_off]]\n  { x = \"]\" },\n]\n"
      "d = 1979-05-27 07:32:00Z # a date with a space\n"
      "q = \"\\\"[[mod_off]]\"\n"
      "[[\"mod_off\"]]\nid = \"real\"\n"
      "[[ mod_off ]]\nid = 'also real'\n";
  TomlDocument doc = doc_of(text);
  EXPECT_EQ(doc.render(), text);
  ASSERT_EQ(doc.table_count("mod_off"), 2u);
  // toml_string gives null for a node that is not a string, so the dereference relies on the count
  // asserted just above.
  EXPECT_EQ(*toml_string(doc.table_at("mod_off", 1)->get("id")), "also real");
  ASSERT_TRUE(doc.remove_table_at("mod_off", 0));
  EXPECT_EQ(doc.render(),
            "s = \"\"\"\n[[mod_off]]\nid = \"fake\"\n\"\"\"\n"
            "l = '''\n[[mod_off]]'''\n"
            "a = [\n  \"[[mod_off]]\", # [[mod_off]]\n  { x = \"]\" },\n]\n"
            "d = 1979-05-27 07:32:00Z # a date with a space\n"
            "q = \"\\\"[[mod_off]]\"\n"
            "[[ mod_off ]]\nid = 'also real'\n");
}

TEST(TomlEdit, RemovingATableTakesItsSubSectionsAndKeepsComments) {
  TomlDocument doc = doc_of(
      "# head\n"
      "[[m]]\nid = \"a\"\n[m.extra]\nk = 1\n"
      "# about b\n"
      "[[m]]\nid = \"b\"\n"
      "\n# tail comment\n");
  // The cut takes [m.extra] along but stops before "# about b", which belongs to the table that
  // follows.
  ASSERT_TRUE(doc.remove_table_at("m", 0));
  EXPECT_EQ(doc.render(), "# head\n# about b\n[[m]]\nid = \"b\"\n\n# tail comment\n");
  // Index 0 now means table b, since indices count the tables still in the text.
  ASSERT_TRUE(doc.remove_table_at("m", 0));
  EXPECT_EQ(doc.render(), "# head\n# about b\n\n# tail comment\n");
  EXPECT_FALSE(doc.contains("m"));
  EXPECT_FALSE(doc.remove_table_at("m", 0));
}

TEST(TomlEdit, RemovingTheFirstThingOfTheDocument) {
  TomlDocument doc = doc_of("[[m]]\nid = \"a\"\n[[m]]\nid = \"b\"\n\n[g]\nx = 1\n");
  // Nothing stands before this table, so the result must begin directly with the next header and
  // no stray blank line.
  ASSERT_TRUE(doc.remove_table_at("m", 0));
  EXPECT_EQ(doc.render(), "[[m]]\nid = \"b\"\n\n[g]\nx = 1\n");
}

// Cutting several tables in one edit leaves the text that cutting them one
// after the other, last first, leaves.
TEST(TomlEdit, RemovingSeveralTablesAtOnce) {
  const std::string text =
      "# head\n"
      "[[m]]\nid = \"a\"\n[m.extra]\nk = 1\n"
      "\n# about b\n"
      "[[m]]\nid = \"b\"\n"
      "[other]\nx = 1\n"
      "[[m]]\nid = \"c\" # c\n"
      "\n\n[[m]]\nid = \"d\"\n"
      "\n# tail\n";
  // Tables first in the document, with nothing before them, and tables
  // next to one another.
  const std::string first = text.substr(text.find("[[m]]"));
  // Like the other two texts, this one holds four tables of m, which the case indices and the
  // count check below rely on.
  const std::string adjacent = "[[m]]\nid = \"a\"\n[[m]]\nid = \"b\"\n\n[g]\nx = 1\n[[m]]\nid = \"c\"\n[[m]]\nid = \"d\"\n";
  const std::vector<size_t> cases[] = {{0}, {0, 1}, {1, 2}, {2, 1}, {0, 3}, {1, 2, 3}, {0, 1, 2, 3}, {3}};
  for (const std::string& original : {text, first, adjacent}) {
    for (const auto& indices : cases) {
      TomlDocument joint = doc_of(original);
      ASSERT_TRUE(joint.remove_tables_at("m", indices));
      std::vector<size_t> order = indices;
      // Sorting through reverse iterators gives descending order, so a cut does not shift the
      // indices still to come. For {0, 3}, cutting 0 first would leave table d at index 2 and
      // nothing at 3.
      std::sort(order.rbegin(), order.rend());
      TomlDocument one_by_one = doc_of(original);
      for (const size_t index : order) ASSERT_TRUE(one_by_one.remove_table_at("m", index));
      EXPECT_EQ(joint.render(), one_by_one.render()) << testing::PrintToString(indices) << " of\n" << original;
      EXPECT_EQ(joint.table_count("m"), 4 - indices.size());
    }
  }
  // Valid indices are 0 to 3. In {0, 4} the first is fine, yet the whole edit is refused and table
  // 0 stays.
  const std::pair<std::vector<size_t>, const char*> refused[] = {
      {{0, 4}, "there is no table 4 of m"},
      {{2, 2}, "table 2 of m is named twice"},
  };
  for (const auto& [indices, why] : refused) {
    TomlDocument doc = doc_of(text);
    const auto removed = doc.remove_tables_at("m", indices);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), why);
    EXPECT_EQ(doc.render(), text);
  }
  TomlDocument doc = doc_of(text);
  EXPECT_TRUE(doc.remove_tables_at("m", {}));
  // An empty list succeeds even for a key the document does not have.
  EXPECT_TRUE(doc.remove_tables_at("missing", {}));
  EXPECT_EQ(doc.render(), text);
}

// Every key looked up and every edit of a long file reads it once; each
// byte of it outside the edit stays.
TEST(TomlEdit, ALongFileKeepsEveryByte) {
  std::string text = "# settings\r\n";
  for (int i = 0; i < 40000; ++i) {
    text += "k" + std::to_string(i) + " = " + std::to_string(i) + (i % 7 == 0 ? "   # seven\r\n" : "\r\n");
    if (i % 1000 == 0) text += "\r\n";
  }
  // The file ends in a whitespace-only line and a comment without a line end, so restoring it
  // exactly also tests the tail after the last table.
  text += "[[mod_off]]\r\nid = \"a\"\r\n\t\r\n# last";
  TomlDocument doc = doc_of(text);
  EXPECT_EQ(doc.shape("k39999"), TomlShape::value);
  ASSERT_TRUE(doc.append_table("mod_off", {{"id", std::string("b")}}));
  // The appended table has index 1, and cutting it must also take back any separator the append
  // wrote.
  ASSERT_TRUE(doc.remove_table_at("mod_off", 1));
  EXPECT_EQ(doc.render(), text);
  // Going from 20000 to 7 shortens the text by four bytes, so the second edit works only if the
  // positions were indexed anew.
  ASSERT_TRUE(doc.set_value("k20000", int64_t{7}));
  ASSERT_TRUE(doc.set_value("k20000", int64_t{20000}));
  EXPECT_EQ(doc.render(), text);
}

TEST(TomlEdit, AppendedTablesUseTheDocumentsLineEnds) {
  // The literal is split after the byte-order mark because the "a" would otherwise be read as
  // another hex digit of the last escape.
  TomlDocument doc = doc_of("\xEF\xBB\xBF" "a = 1\r\n[x]\r\nb = 2");
  ASSERT_TRUE(doc.append_table("m", {{"id", std::string("z")}, {"n", int64_t{3}}, {"on", false}}));
  // The input has no final line end, so the append first closes that line, adds a blank one, and
  // leaves the new end without a line end as well.
  EXPECT_EQ(doc.render(), "\xEF\xBB\xBF" "a = 1\r\n[x]\r\nb = 2\r\n\r\n[[m]]\r\nid = \"z\"\r\nn = 3\r\non = false");
  ASSERT_TRUE(doc.append_table("m", {{"id", std::string("y")}}));
  EXPECT_EQ(doc.table_count("m"), 2u);
  EXPECT_FALSE(doc.append_table("x", {{"id", std::string("no")}}));
  EXPECT_FALSE(doc.append_table("a", {{"id", std::string("no")}}));
}

TEST(TomlEdit, WrittenTextsAreEscaped) {
  // Besides characters that need escaping, the text ends in "]] # =", which would act as syntax if
  // the string were closed too early.
  const std::string hostile = "q\"uote \\back\nline\ttab\x01\x7F end ]] # =";
  TomlDocument doc = doc_of("");
  ASSERT_TRUE(doc.append_table("m", {{"id", hostile}}));
  auto reread = parse_toml(doc.render());
  ASSERT_TRUE(reread) << doc.render();
  EXPECT_EQ(*toml_string(reread->get_as<toml::array>("m")->get(0)->as_table()->get("id")), hostile);
  EXPECT_EQ(toml_value_text(std::string("a\"b\\c\n")), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(toml_key_text("plain_key-1"), "plain_key-1");
  EXPECT_EQ(toml_key_text("two words"), "\"two words\"");
  // TOML has no empty bare key, so the empty key must be quoted.
  EXPECT_EQ(toml_key_text(""), "\"\"");
}

TEST(TomlEdit, AnEditThatWouldNotReadBackIsRefused) {
  TomlDocument doc = doc_of("a = 1\n");
  // The byte FF never occurs in UTF-8, and the C3 used below starts a two-byte sequence that is
  // never finished.
  auto added = doc.append_table("m", {{"id", std::string("\xFF not UTF-8")}});
  ASSERT_FALSE(added);
  EXPECT_EQ(doc.render(), "a = 1\n");
  EXPECT_FALSE(doc.set_value("a", std::string("\xC3")));
  EXPECT_EQ(doc.render(), "a = 1\n");
}

TEST(TomlEdit, SetValueReplacesOnlyTheValue) {
  TomlDocument doc = doc_of("# loader mod\nname = \"x\"\nenabled   =   false # off for now\n\n[extra]\nenabled = 1\n");
  ASSERT_EQ(toml_bool(doc.get("enabled")), false);
  ASSERT_TRUE(doc.set_value("enabled", true));
  // Only the value's own bytes change: the wide spacing and the comment stay, and so does the
  // enabled key under [extra].
  EXPECT_EQ(doc.render(), "# loader mod\nname = \"x\"\nenabled   =   true # off for now\n\n[extra]\nenabled = 1\n");
  ASSERT_TRUE(doc.set_value("version", int64_t{-4}));
  // The new line follows the last top-level line, ahead of the blank line, because after [extra]
  // it would become a key of that table.
  EXPECT_EQ(doc.render(),
            "# loader mod\nname = \"x\"\nenabled   =   true # off for now\nversion = -4\n\n[extra]\nenabled = 1\n");
  EXPECT_FALSE(doc.set_value("extra", true));

  TomlDocument only_tables = doc_of("# c\n[t]\nx = 1\n");
  ASSERT_TRUE(only_tables.set_value("enabled", true));
  // With no top-level line to follow, the new one goes to the very start, even before the leading
  // comment.
  EXPECT_EQ(only_tables.render(), "enabled = true\n# c\n[t]\nx = 1\n");
}

}  // namespace
}  // namespace kestrava
