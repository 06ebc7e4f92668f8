// The format-preserving editor over any text the reader accepts: every edit
// either is refused and leaves the document as it was, or gives text that
// reads again (as a document and with the reader) to the document's values.
#include <cstdint>

#include "core/formats/toml_edit.h"
#include "core/formats/toml_read.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

namespace {

void check_rereads(const TomlDocument& document) {
  auto again = parse_toml(document.render());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == document.values());
  auto reparsed = TomlDocument::parse(document.render());
  FUZZ_CHECK(reparsed.has_value());
}

void check_edit(TomlDocument& document, bool done, const std::string& before) {
  if (done) {
    check_rereads(document);
  } else {
    FUZZ_CHECK(document.render() == before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return -1;
  auto parsed = TomlDocument::parse(std::string(fuzz::as_text(data, size)));
  if (!parsed) return 0;
  const TomlDocument original = *parsed;
  check_rereads(original);

  std::vector<std::string> keys;
  for (const auto& [key, value] : original.values()) {
    if (keys.size() == 6) break;
    keys.emplace_back(key.str());
  }
  for (const auto& key : keys) {
    // A new value over the key.
    {
      TomlDocument document = original;
      std::string before = document.render();
      auto set = document.set_value(key, TomlNewValue{std::string("new \"value\"\n\\")});
      check_edit(document, set.has_value(), before);
      if (set) FUZZ_CHECK(toml_string(document.get(key)) && *toml_string(document.get(key)) == "new \"value\"\n\\");
    }
    // Tables of an array of tables.
    if (original.is_array_of_tables(key)) {
      TomlDocument document = original;
      size_t count = document.table_count(key);
      std::string before = document.render();
      auto removed = document.remove_table_at(key, count / 2);
      check_edit(document, removed.has_value(), before);
      if (removed) FUZZ_CHECK(document.table_count(key) + 1 == count || count == 1);
      before = document.render();
      auto appended = document.append_table(key, {{"id", std::string("fuzz")}, {"n", int64_t{7}}, {"on", true}});
      check_edit(document, appended.has_value(), before);
    }
    // Every other table in one edit cuts what cutting them one by one cuts.
    if (original.is_array_of_tables(key)) {
      std::vector<size_t> every_other;
      for (size_t i = 0; i < original.table_count(key); i += 2) every_other.push_back(i);
      TomlDocument joint = original;
      auto removed = joint.remove_tables_at(key, every_other);
      check_edit(joint, removed.has_value(), original.render());
      TomlDocument one_by_one = original;
      bool each = true;
      for (size_t i = every_other.size(); each && i-- > 0;) each = one_by_one.remove_table_at(key, every_other[i]).has_value();
      if (removed && each) FUZZ_CHECK(joint.render() == one_by_one.render());
    }
  }
  // Keys the document has not got yet.
  {
    TomlDocument document = original;
    std::string before = document.render();
    auto set = document.set_value("kestrava fuzz", TomlNewValue{int64_t{-9}});
    check_edit(document, set.has_value(), before);
    before = document.render();
    auto appended = document.append_table("mods", {{"id", std::string("a\tb")}, {"enabled", false}});
    check_edit(document, appended.has_value(), before);
  }
  return 0;
}
