#include "core/formats/toml_edit.h"

#include <gtest/gtest.h>

#include "core/formats/toml_read.h"

namespace kestrava {
namespace {

TomlDocument doc_of(std::string text) {
  auto doc = TomlDocument::parse(std::move(text));
  EXPECT_TRUE(doc) << (doc ? "" : doc.error());
  return doc ? std::move(*doc) : *TomlDocument::parse("");
}

TEST(TomlEdit, RefusesTextTheReaderRejects) {
  auto doc = TomlDocument::parse("a = = 1\n");
  ASSERT_FALSE(doc);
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
  ASSERT_TRUE(doc.remove_table_at("m", 0));
  EXPECT_EQ(doc.render(), "# head\n# about b\n[[m]]\nid = \"b\"\n\n# tail comment\n");
  ASSERT_TRUE(doc.remove_table_at("m", 0));
  EXPECT_EQ(doc.render(), "# head\n# about b\n\n# tail comment\n");
  EXPECT_FALSE(doc.contains("m"));
  EXPECT_FALSE(doc.remove_table_at("m", 0));
}

TEST(TomlEdit, RemovingTheFirstThingOfTheDocument) {
  TomlDocument doc = doc_of("[[m]]\nid = \"a\"\n[[m]]\nid = \"b\"\n\n[g]\nx = 1\n");
  ASSERT_TRUE(doc.remove_table_at("m", 0));
  EXPECT_EQ(doc.render(), "[[m]]\nid = \"b\"\n\n[g]\nx = 1\n");
}

TEST(TomlEdit, AppendedTablesUseTheDocumentsLineEnds) {
  TomlDocument doc = doc_of("\xEF\xBB\xBF" "a = 1\r\n[x]\r\nb = 2");
  ASSERT_TRUE(doc.append_table("m", {{"id", std::string("z")}, {"n", int64_t{3}}, {"on", false}}));
  EXPECT_EQ(doc.render(), "\xEF\xBB\xBF" "a = 1\r\n[x]\r\nb = 2\r\n\r\n[[m]]\r\nid = \"z\"\r\nn = 3\r\non = false");
  ASSERT_TRUE(doc.append_table("m", {{"id", std::string("y")}}));
  EXPECT_EQ(doc.table_count("m"), 2u);
  EXPECT_FALSE(doc.append_table("x", {{"id", std::string("no")}}));
  EXPECT_FALSE(doc.append_table("a", {{"id", std::string("no")}}));
}

TEST(TomlEdit, WrittenTextsAreEscaped) {
  const std::string hostile = "q\"uote \\back\nline\ttab\x01\x7F end ]] # =";
  TomlDocument doc = doc_of("");
  ASSERT_TRUE(doc.append_table("m", {{"id", hostile}}));
  auto reread = parse_toml(doc.render());
  ASSERT_TRUE(reread) << doc.render();
  EXPECT_EQ(*toml_string(reread->get_as<toml::array>("m")->get(0)->as_table()->get("id")), hostile);
  EXPECT_EQ(toml_value_text(std::string("a\"b\\c\n")), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(toml_key_text("plain_key-1"), "plain_key-1");
  EXPECT_EQ(toml_key_text("two words"), "\"two words\"");
  EXPECT_EQ(toml_key_text(""), "\"\"");
}

TEST(TomlEdit, AnEditThatWouldNotReadBackIsRefused) {
  TomlDocument doc = doc_of("a = 1\n");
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
  EXPECT_EQ(doc.render(), "# loader mod\nname = \"x\"\nenabled   =   true # off for now\n\n[extra]\nenabled = 1\n");
  ASSERT_TRUE(doc.set_value("version", int64_t{-4}));
  EXPECT_EQ(doc.render(),
            "# loader mod\nname = \"x\"\nenabled   =   true # off for now\nversion = -4\n\n[extra]\nenabled = 1\n");
  EXPECT_FALSE(doc.set_value("extra", true));

  TomlDocument only_tables = doc_of("# c\n[t]\nx = 1\n");
  ASSERT_TRUE(only_tables.set_value("enabled", true));
  EXPECT_EQ(only_tables.render(), "enabled = true\n# c\n[t]\nx = 1\n");
}

}  // namespace
}  // namespace kestrava
