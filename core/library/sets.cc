/*
 * Reads and writes the saved sets. Reading takes two passes: StrictChecker walks the raw text and
 * refuses what the document parser would let through, then the parsed document is converted from
 * the top down by sets_from, set_from and entry_from, stopping at the first error. Writing builds
 * an ordered document and hands its text to write_atomic. update_sets ties the two together,
 * holding a process lock and then a file lock from the load to the save.
 */
#include "core/library/sets.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/file_read.h"
#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/formats/json_read.h"

namespace kestrava {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Deeper than any record nests; unknown members may nest too, but a value
// this deep is no set file and would only cost memory and stack.
constexpr size_t kMaxDepth = kMaxJsonDepth;

// What a container of the text stands for, so that repeated keys are refused
// exactly in the records' own objects; an unknown member's value may hold
// anything.
enum class Role { sets, set_list, set, mod_list, entry, other };

// First pass over the text: syntax, repeated known keys and depth, which the
// document parser would not refuse (it keeps the last of repeated keys).
class StrictChecker : public nlohmann::json_sax<json> {
 public:
  explicit StrictChecker(Role top) : top_(top) {}
  // Stays empty until a callback refuses the text; parse_strict turns it into the error it
  // returns.
  std::string error;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // The parser reports a key only inside an open object, so the stack is not empty here.
    Open& object = stack_.back();
    // Stored before the value starts, because next_role reads it to tell what that value is.
    object.key = name;
    // Only known names are remembered, so an unknown member may repeat. In {"sets": [], "note":
    // {"k": 1, "k": 2}} the inner object has the role other, and its repeated "k" passes.
    if (object.role != Role::other && known(object.role, name) && !object.keys.insert(name).second) {
      error = "duplicate field \"" + name + "\"";
      return false;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (error.starts_with("[json.exception.")) {
      if (const auto end = error.find("] "); end != std::string::npos) error.erase(0, end + 2);
    }
    return false;
  }

 private:
  // One container that has started and not yet ended; the innermost is at the back of the stack.
  struct Open {
    Role role;
    bool object;
    size_t count = 0;  // elements seen, for arrays
    std::string key;   // the member being read, for objects
    std::set<std::string> keys;
  };
  Role top_;
  std::vector<Open> stack_;

  static bool known(Role role, const std::string& name) {
    switch (role) {
      case Role::sets: return name == "active" || name == "sets";
      case Role::set: return name == "name" || name == "mods";
      case Role::entry: return name == "k" || name == "i" || name == "n" || name == "v";
      default: return false;
    }
  }

  // The role of the value that starts now, from its container.
  Role next_role() const {
    if (stack_.empty()) return top_;
    const Open& parent = stack_.back();
    switch (parent.role) {
      case Role::set_list: return Role::set;
      case Role::mod_list: return Role::entry;
      case Role::sets:
        // In the array form the sets are element 1, after the active name. For ["A", [...]] the
        // text "A" has raised count to 1 by the time the inner array starts, so that array becomes
        // the set list.
        return (parent.object ? parent.key == "sets" : parent.count == 1) ? Role::set_list : Role::other;
      case Role::set:
        return (parent.object ? parent.key == "mods" : parent.count == 1) ? Role::mod_list : Role::other;
      default: return Role::other;
    }
  }

  // Plain values are only counted, to keep array positions right; whether their type fits is
  // decided later, by the conversion functions.
  bool value() {
    if (!stack_.empty()) ++stack_.back().count;
    return true;
  }
  bool open(bool object) {
    // Checked before the push, so at most kMaxDepth containers are open at once. As this pass runs
    // first, json::parse is not given a deeper text.
    if (stack_.size() >= kMaxDepth) {
      error = json_too_deep_text();
      return false;
    }
    // The role must be taken before the parent's count goes up, since next_role reads that count
    // as the index of the value now starting.
    const Role role = next_role();
    if (!stack_.empty()) ++stack_.back().count;
    stack_.push_back(Open{role, object, 0, {}, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

Result<json> parse_strict(std::string_view text, Role top) {
  StrictChecker checker(top);
  // The last argument makes the parser demand the end of the text after the top value.
  if (!json::sax_parse(text, &checker, json::input_format_t::json, true)) {
    return fail(checker.error.empty() ? std::string("not valid JSON") : checker.error);
  }
  // json::parse reports errors by throwing, so they are turned into a Result here and do not reach
  // the callers.
  try {
    return json::parse(text);
  } catch (const json::exception& ex) {
    return fail(ex.what());
  }
}

const char* kind_of(const json& value) { return value.type_name(); }

Result<std::string> text_field(const json& value, const char* field) {
  if (!value.is_string())
    return fail(std::string("invalid type for \"") + field + "\": " + kind_of(value) + ", expected a string");
  return value.get<std::string>();
}

// Splits an object into the named members (unknown ones skipped) or an array
// into its elements; answers the values in field order, absent as nullptr.
Result<std::vector<const json*>> fields_of(const json& value, const char* record,
                                           std::initializer_list<const char*> names, size_t required) {
  // The first required names must be present and the rest may be absent. For an entry, with four
  // names and three required, an object without "v" and an array of three both give a null last
  // pointer, while an array of two is refused with "expected 3 or 4 elements". The pointers refer
  // into value and must not outlive it.
  std::vector<const json*> out(names.size(), nullptr);
  if (value.is_object()) {
    size_t index = 0;
    for (const char* name : names) {
      // A member whose value is JSON null still gets a pointer, so it counts as present and it is
      // the caller's type check that refuses or accepts it.
      if (const auto it = value.find(name); it != value.end()) out[index] = &*it;
      ++index;
    }
    index = 0;
    for (const char* name : names) {
      if (index < required && !out[index]) return fail(std::string("missing field \"") + name + "\" in " + record);
      ++index;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() < required || value.size() > names.size()) {
      const std::string expected = required == names.size()
                                       ? std::to_string(required)
                                       : std::to_string(required) + " or " + std::to_string(names.size());
      return fail("invalid length " + std::to_string(value.size()) + " of " + record + ", expected " + expected +
                  " elements");
    }
    for (size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return fail(std::string("invalid type: ") + kind_of(value) + ", expected " + record + " as an object or array");
}

Result<Entry> entry_from(const json& value) {
  auto fields = fields_of(value, "an entry", {"k", "i", "n", "v"}, 3);
  if (!fields) return fail(fields.error());
  Entry entry;
  std::string* slots[] = {&entry.k, &entry.i, &entry.n, &entry.v};
  const char* names[] = {"k", "i", "n", "v"};
  for (size_t i = 0; i < 4; ++i) {
    // Only "v" can be absent at this point, and it then stays empty. A "v" that is null is
    // present, and text_field refuses it.
    if (!(*fields)[i]) continue;
    auto text = text_field(*(*fields)[i], names[i]);
    if (!text) return fail(text.error());
    *slots[i] = std::move(*text);
  }
  return entry;
}

Result<Set> set_from(const json& value) {
  auto fields = fields_of(value, "a set", {"name", "mods"}, 2);
  if (!fields) return fail(fields.error());
  Set set;
  // Both fields are required, so fields_of has already ensured that neither pointer is null.
  auto name = text_field(*(*fields)[0], "name");
  if (!name) return fail(name.error());
  set.name = std::move(*name);
  const json& mods = *(*fields)[1];
  if (!mods.is_array()) return fail(std::string("invalid type for \"mods\": ") + kind_of(mods) + ", expected an array");
  set.mods.reserve(mods.size());
  for (const auto& item : mods) {
    auto entry = entry_from(item);
    if (!entry) return fail(entry.error());
    set.mods.push_back(std::move(*entry));
  }
  return set;
}

Result<Sets> sets_from(const json& value) {
  // The object form may leave "active" out; the array form always has both.
  auto fields = value.is_object() ? fields_of(value, "the saved sets", {"sets", "active"}, 1)
                                  : fields_of(value, "the saved sets", {"active", "sets"}, 2);
  if (!fields) return fail(fields.error());
  const json* active = value.is_object() ? (*fields)[1] : (*fields)[0];
  const json* list = value.is_object() ? (*fields)[0] : (*fields)[1];
  Sets sets;
  // An absent "active" and a null one both mean that no set is active.
  if (active && !active->is_null()) {
    auto name = text_field(*active, "active");
    if (!name) return fail(name.error());
    sets.active = std::move(*name);
  }
  if (!list->is_array()) return fail(std::string("invalid type for \"sets\": ") + kind_of(*list) + ", expected an array");
  sets.sets.reserve(list->size());
  for (const auto& item : *list) {
    auto set = set_from(item);
    if (!set) return fail(set.error());
    sets.sets.push_back(std::move(*set));
  }
  return sets;
}

ordered_json entry_json(const Entry& entry) {
  // ordered_json keeps members in the order they are added; plain json would sort them and put "i"
  // before "k".
  ordered_json out = ordered_json::object();
  out["k"] = entry.k;
  out["i"] = entry.i;
  out["n"] = entry.n;
  // Leaving "v" out reads back as an empty version, because entry_from does not require it.
  if (!entry.v.empty()) out["v"] = entry.v;
  return out;
}

// A static inside the function is created once, on first use, even when threads race for it. All
// data folders share this one mutex.
std::mutex& sets_writers_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Result<Sets> parse_sets(std::string_view text) {
  auto value = parse_strict(text, Role::sets);
  if (!value) return fail(value.error());
  return sets_from(*value);
}

Result<Set> parse_set(std::string_view text) {
  // The top role tells the checker which keys belong to the outermost object, here "name" and
  // "mods" instead of "active" and "sets".
  auto value = parse_strict(text, Role::set);
  if (!value) return fail(value.error());
  return set_from(*value);
}

std::string sets_file_text(const Sets& sets) {
  ordered_json out = ordered_json::object();
  // The member is written even without an active set, as null, which sets_from reads back as none.
  out["active"] = sets.active ? ordered_json(*sets.active) : ordered_json(nullptr);
  ordered_json list = ordered_json::array();
  for (const auto& set : sets.sets) {
    ordered_json item = ordered_json::object();
    item["name"] = set.name;
    ordered_json mods = ordered_json::array();
    for (const auto& entry : set.mods) mods.push_back(entry_json(entry));
    item["mods"] = std::move(mods);
    list.push_back(std::move(item));
  }
  out["sets"] = std::move(list);
  // Texts read from the file are valid UTF-8; a mod key made from a folder
  // name may not be, and is written with replacement characters.
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<Sets> load_sets(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "sets.json";
  std::error_code ec;
  // Only a file known to be absent counts as empty. If the query itself fails, the read below is
  // still tried and can report its own error, so a file that cannot be reached is not mistaken for
  // having no sets.
  if (!std::filesystem::exists(path, ec) && !ec) return Sets{};
  auto text = read_file_bytes(path);
  if (!text) return fail(text.error());
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  auto sets = parse_sets(*text);
  if (!sets) return fail(sets.error().over("Your saved sets can't be read (sets.json)."));
  return sets;
}

// Takes no lock of its own; update_sets calls it with both locks held.
Result<void> save_sets(const std::filesystem::path& data_dir, const Sets& sets) {
  return write_atomic(data_dir / "sets.json", sets_file_text(sets));
}

// Names are compared exactly, and the old set is replaced whole, with no merging of its mods.
// Returning at once matters, as set has been moved from.
void upsert_set(std::vector<Set>& sets, Set set) {
  for (auto& existing : sets) {
    if (existing.name == set.name) {
      existing = std::move(set);
      return;
    }
  }
  sets.push_back(std::move(set));
}

Result<void> update_sets(const std::filesystem::path& data_dir,
                         const std::function<Result<void>(Sets&)>& change) {
  // The mutex is not recursive, so change must not call update_sets again on the same thread.
  std::lock_guard guard(sets_writers_lock());
  // Other processes on the same data folder (a second session, the runner)
  // take the same lock on the file, from the read to the rename.
  auto file_lock = lock_for_update(data_dir / "sets.json");
  if (!file_lock) return fail(file_lock.error());
  auto sets = load_sets(data_dir);
  // Leaving here keeps a file that could not be read from being overwritten with an empty record.
  if (!sets) return fail(sets.error());
  // change edits a copy in memory, so whatever it altered before failing is dropped with that
  // copy.
  if (auto changed = change(*sets); !changed) return std::unexpected(changed.error());
  return save_sets(data_dir, *sets);
}

}  // namespace kestrava
