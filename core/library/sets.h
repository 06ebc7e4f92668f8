// Saved sets of mods ("collections") and their file "sets.json" in the data
// folder: the records, the strict reader shared with share codes, the file's
// exact written form, and the one lock that serialises its writers.
//
// The reader accepts each record as an object (members in any order, unknown
// members skipped, a repeated member refused) or as an array of its fields,
// and nothing but white space after the top value. Everything read is data:
// nothing here turns a set's texts into paths.
// Thread safety: the functions keep no state; load-modify-save sequences of
// "sets.json" go through update_sets, which holds the process-wide writers'
// lock and the file lock "sets.json.lock" beside it (taken by every process
// on the data folder), so no two changes of the file, from any thread or
// process, lose each other's work.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/user_error.h"

namespace kestrava {

struct Entry {
  std::string k;  // the mod's key
  std::string i;  // its manifest id
  std::string n;  // its display name
  std::string v;  // its version; empty when it has none
  bool operator==(const Entry&) const = default;
};

struct Set {
  std::string name;
  std::vector<Entry> mods;
  bool operator==(const Set&) const = default;
};

struct Sets {
  std::optional<std::string> active;  // the set saved or applied last
  std::vector<Set> sets;
  bool operator==(const Sets&) const = default;
};

// Reads a whole "sets.json" text; the error's message is the reader's text.
Result<Sets> parse_sets(std::string_view text);
// Reads one set (object or two-element array form), as share codes carry it.
Result<Set> parse_set(std::string_view text);
// The file form: two-space indentation, fields in record order, "v" only
// when not empty, no newline at the end.
std::string sets_file_text(const Sets& sets);

// "sets.json" of the data folder; a missing file is no active set and no sets.
Result<Sets> load_sets(const std::filesystem::path& data_dir);
Result<void> save_sets(const std::filesystem::path& data_dir, const Sets& sets);

// Replaces the first set of the same name in its place, else appends.
void upsert_set(std::vector<Set>& sets, Set set);

// Loads the sets, lets change edit them and saves them, all under the
// writers' lock. When change fails nothing is written and its error is
// answered.
Result<void> update_sets(const std::filesystem::path& data_dir,
                         const std::function<Result<void>(Sets&)>& change);

}  // namespace kestrava
