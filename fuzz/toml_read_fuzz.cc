// The TOML reader wrapper over any bytes: parsing never throws out of it, the
// exact-kind accessors agree with the node kinds over the whole tree, and no
// table it answers nests deeper than the bound its pre-scan promises.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/formats/toml_read.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

namespace {

void visit(const toml::node& node, int depth) {
  if (depth > 64) return;
  FUZZ_CHECK((toml_string(&node) != nullptr) == node.is_string());
  FUZZ_CHECK(toml_integer(&node).has_value() == node.is_integer());
  FUZZ_CHECK(toml_float(&node).has_value() == node.is_floating_point());
  FUZZ_CHECK(toml_bool(&node).has_value() == node.is_boolean());
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) visit(value, depth + 1);
  } else if (const auto* array = node.as_array()) {
    for (const auto& value : *array) visit(value, depth + 1);
  }
}

// The deepest nesting of the tree, walked without recursion.
size_t tree_depth(const toml::node& root) {
  size_t deepest = 0;
  std::vector<std::pair<const toml::node*, size_t>> todo = {{&root, 0}};
  while (!todo.empty()) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::string_view stripped = strip_leading_boms(text);
  FUZZ_CHECK(stripped.size() <= text.size());
  auto table = parse_toml(text);
  if (table) {
    visit(*table, 0);
    FUZZ_CHECK(tree_depth(*table) <= kMaxTomlDepth);
  } else {
    FUZZ_CHECK(table.error().empty() || table.error().front() != ' ');
  }
  return 0;
}
