/*
 * Checks entry matching, the search for missing entries and the two switching passes on listings
 * built by hand. Recorder stands in for the real switch: it logs the calls it gets and fails for
 * chosen keys, so the tests can compare the exact order of switching with the counts and messages
 * in the result.
 */
#include "core/library/set_apply.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrava {
namespace {

// Sets just the fields that matching and switching read; the rest of ListedMod keeps its defaults.
ListedMod mod(std::string key, std::string id, std::string name, bool enabled, ModSource source = ModSource::local) {
  ListedMod m;
  m.key = std::move(key);
  m.id = std::move(id);
  m.name = std::move(name);
  m.enabled = enabled;
  m.source = source;
  return m;
}

TEST(EntryMatches, ByKeyOrByIdWithinTheSameKindOfSource) {
  struct Case {
    Entry entry;
    ListedMod mod;
    bool matches;
  };
  // The rows cover an equal key with a different id, equal ids across local and Workshop, ids that
  // differ in letter case, and equal ids on the two sides of the loader split. In the last row the
  // ids differ too, so only the key could match, and its letter case prevents that.
  const Case cases[] = {
      {{"local:a", "x", "A", ""}, mod("local:a", "other", "A", true), true},
      {{"local:old", "tiltbed", "T", ""}, mod("local:new", "tiltbed", "T", true), true},
      {{"workshop:1", "tiltbed", "T", ""}, mod("local:new", "tiltbed", "T", true), true},
      {{"local:old", "Tiltbed", "T", ""}, mod("local:new", "tiltbed", "T", true), false},
      {{"loader:lights", "lights", "L", ""}, mod("local:lights", "lights", "L", true), false},
      {{"local:lights", "lights", "L", ""}, mod("loader:x", "lights", "L", true, ModSource::loader), false},
      {{"loader:old", "lights", "L", ""}, mod("loader:new", "lights", "L", true, ModSource::loader), true},
      {{"LOCAL:a", "zz", "A", ""}, mod("local:a", "yy", "A", true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_matches(c.entry, c.mod), c.matches) << c.entry.k << " / " << c.mod.key;
}

TEST(EntryMod, AnExactKeyWinsOverAnEarlierIdMatch) {
  const std::vector<ListedMod> mods = {mod("local:copy", "tiltbed", "Copy", true),
                                       mod("local:tiltbed", "tiltbed", "Tilt", true)};
  // Addresses are compared, not contents, because both mods share an id and the point is which one
  // was chosen.
  EXPECT_EQ(entry_mod(mods, {"local:tiltbed", "tiltbed", "T", ""}), &mods[1]);
  EXPECT_EQ(entry_mod(mods, {"local:gone", "tiltbed", "T", ""}), &mods[0]);
  EXPECT_EQ(entry_mod(mods, {"local:gone", "gone", "T", ""}), nullptr);
}

TEST(MissingEntries, InSetOrderAdvancingOverEveryEntry) {
  const std::vector<ListedMod> mods = {mod("local:a", "a", "A", true)};
  const std::vector<Entry> entries = {{"local:x", "x", "X", "1"}, {"local:a", "a", "A", ""}, {"local:y", "y", "Y", ""}};
  std::span<const Entry> remaining(entries);
  auto first = next_missing_entry(remaining, mods);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->k, "local:x");
  EXPECT_EQ(remaining.size(), 2u);
  // This call steps over "local:a", which is listed, and stops at "local:y", so two entries are
  // used up and the span is empty.
  auto second = next_missing_entry(remaining, mods);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->k, "local:y");
  EXPECT_TRUE(remaining.empty());
  EXPECT_FALSE(next_missing_entry(remaining, mods));
}

// The function from fn holds a pointer to this object, so the Recorder must outlive it. A call is
// logged before the failure is looked up, so calls counts attempts and not successes.
struct Recorder {
  std::vector<std::string> calls;
  std::map<std::string, std::string> failing;  // key -> error
  SwitchMod fn() {
    return [this](const ListedMod& m, bool on) -> Result<void> {
      calls.push_back((on ? "on " : "off ") + m.key);
      if (auto it = failing.find(m.key); it != failing.end())
        return std::unexpected(user_error("could not move x", it->second));
      return {};
    };
  }
};

TEST(ApplyToMods, SwitchesEverythingOffBeforeAnythingOn) {
  const std::vector<ListedMod> mods = {mod("local:a", "a", "A", false), mod("local:b", "b", "B", true),
                                       mod("local:c", "c", "C", true), mod("workshop:1", "d", "D", false)};
  Recorder recorder;
  // The entries are in a different order from the listing and name "local:a" twice. The expected
  // calls follow the listing, switch "local:a" once and leave out "local:c", which is wanted and
  // already on.
  const std::vector<Entry> entries = {{"workshop:1", "d", "D", ""}, {"local:c", "c", "C", ""},
                                      {"local:a", "a", "A", ""}, {"local:a", "a", "A", ""}};
  const ApplyResult result = apply_to_mods(mods, entries, recorder.fn());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"off local:b", "on local:a", "on workshop:1"}));
  EXPECT_EQ(result.on, 2u);
  EXPECT_EQ(result.off, 1u);
  EXPECT_TRUE(result.missing.empty());
  EXPECT_TRUE(result.failed.empty());
}

TEST(ApplyToMods, ASetNamingNothingListedSwitchesAllOffAndListsAllMissing) {
  const std::vector<ListedMod> mods = {mod("local:a", "a", "A", true), mod("local:b", "b", "B", true)};
  Recorder recorder;
  // "loader:a" shares the id "a" with a listed local mod, but the kinds differ, so the entry stays
  // missing and "local:a" goes off.
  const std::vector<Entry> entries = {{"local:x", "x", "X", ""}, {"loader:a", "a", "A", ""}};
  const ApplyResult result = apply_to_mods(mods, entries, recorder.fn());
  EXPECT_EQ(result.off, 2u);
  EXPECT_EQ(result.on, 0u);
  EXPECT_EQ(result.missing, entries);
}

TEST(ApplyToMods, AFailedSwitchIsReportedAndTheOthersAreStillTried) {
  const std::vector<ListedMod> mods = {mod("local:a", "a", "Alpha", false), mod("local:b", "b", "Beta", false),
                                       mod("local:c", "c", "Gamma", true)};
  Recorder recorder;
  recorder.failing["local:a"] = "Permission denied (os error 13)";
  recorder.failing["local:c"] = "busy";
  const std::vector<Entry> entries = {{"local:a", "a", "A", ""}, {"local:b", "b", "B", ""}};
  const ApplyResult result = apply_to_mods(mods, entries, recorder.fn());
  EXPECT_EQ(result.on, 1u);
  EXPECT_EQ(result.off, 0u);
  // Gamma comes first although it is listed last, because the off pass runs before the on pass.
  // Beta is the one success, so on is 1 and off stays 0 after three attempts.
  EXPECT_EQ(result.failed, (std::vector<std::string>{"Gamma: could not move x: busy",
                                                     "Alpha: could not move x: Permission denied (os error 13)"}));
  EXPECT_EQ(recorder.calls.size(), 3u);
}

}  // namespace
}  // namespace kestrava
