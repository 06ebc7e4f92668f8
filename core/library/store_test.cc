/*
 * Lays out small game, Workshop and profile folders on disk, runs list_mods over them and checks
 * what comes back; further tests call the sorting, key and warning helpers directly. The
 * ListModsTest cases share one fixture that builds the folder tree, and each writes its files
 * before listing, since a listing shows the disk as it is at that call. StoreTest covers the
 * helpers that need no disk, and ListingWarningsTest hands add_listing_warnings lists made in
 * memory, so a warning can be checked without manifests. Lookups go by key and give pointers into
 * the Shelf, which must stay alive and unassigned while they are used.
 */
#include "core/library/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/library/mod_warnings.h"
#include "tests/support/test_files.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

using testing_files::write_file;

// ASSERT_TRUE needs a function returning void and leaves just this helper: after a failed write
// the calling test is marked failed but still runs on.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  ASSERT_TRUE(testing_files::write_zip(path, entries)) << path;
}

// The id and name go into the TOML text unescaped, so they must hold no quotes or backslashes. The
// extra text comes last because it may open [[item]] tables, and a top-level key written after
// such a header would belong to that table.
std::string game_manifest(const std::string& id, const std::string& name, const std::string& extra = "") {
  return "format = 1\nid = \"" + id + "\"\nname = \"" + name + "\"\nversion = \"1.0\"\n" + extra;
}

// GoogleTest makes a new object of this class for each test, so a test may change game_ freely, as
// the one that clears the profile does.
class ListModsTest : public testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body. The Workshop folder is named but
  // not created: tests that want one write files into it, the others run without it.
  void SetUp() override {
    auto temp = make_temp_dir();
    ASSERT_TRUE(temp);
    temp_ = std::move(*temp);
    const fs::path steamapps = temp_.path() / "steamapps";
    game_.dir = steamapps / "common" / "Loam Vale";
    game_.workshop = steamapps / "workshop" / "content" / std::to_string(kSteamAppId);
    game_.profile = temp_.path() / "profiles" / "1";
    game_.profiles = {game_.profile};
    fs::create_directories(game_.dir);
    fs::create_directories(game_.profile);
  }
  // Two parents up from workshop/content/{app id} is the workshop folder, so the state file lies
  // beside "content". The depth of game_.workshop in SetUp and the two steps here must change
  // together.
  fs::path state_file() const {
    return game_.workshop.parent_path().parent_path() / ("appworkshop_" + std::to_string(kSteamAppId) + ".acf");
  }
  // Maps item id to its "subscribedby" value. The section names are written in mixed case while
  // subscribed_item is tested with lower-case paths, so tests using this also show that the case
  // of the section names does not matter.
  void subscribe(const std::map<std::string, std::string>& items) {
    std::string text = "\"AppWorkshop\"\n{\n\t\"WorkshopItemDetails\"\n\t{\n";
    for (const auto& [id, by] : items) text += "\t\t\"" + id + "\"\n\t\t{\n\t\t\t\"subscribedby\"\t\"" + by + "\"\n\t\t}\n";
    text += "\t}\n}\n";
    write_file(state_file(), text);
  }
  // The answer points into shelf.mods and is nullptr when no key matches. Assigning a new listing
  // to the same Shelf invalidates it, which is why tests look a mod up again after listing twice.
  const ListedMod* find(const Shelf& shelf, const std::string& key) {
    for (const auto& mod : shelf.mods) {
      if (mod.key == key) return &mod;
    }
    return nullptr;
  }

  TempDir temp_;
  Game game_;
};

// Of the three folders two are listed: the one without a mod.toml is no mod.
TEST_F(ListModsTest, LoaderFolderKeysIgnoreTheOffPrefix) {
  write_file(game_.dir / "mods" / "_Tools" / "mod.toml", "name = \"Tools\"\n");
  // A loader mod can be off in two ways: by a leading "_" on its folder, or, as here, by its
  // manifest under a plain name.
  write_file(game_.dir / "mods" / "Lights" / "mod.toml", "enabled = false\n");
  write_file(game_.dir / "mods" / "NoManifest" / "readme.txt", "x");
  Shelf shelf = list_mods(game_);
  ASSERT_EQ(shelf.mods.size(), 2u);
  const ListedMod* tools = find(shelf, "loader:tools");
  ASSERT_TRUE(tools);
  EXPECT_FALSE(tools->enabled);
  // The id falls back to the folder name without its "_" but keeps the case, whereas the key is
  // lower-cased.
  EXPECT_EQ(tools->id, "Tools");
  EXPECT_EQ(tools->source, ModSource::loader);
  EXPECT_FALSE(find(shelf, "loader:lights")->enabled);

  // The same rename that switch_loader_mod makes when it turns a mod on. The key must survive it,
  // or a caller holding "loader:tools" would lose the mod by switching it.
  fs::rename(game_.dir / "mods" / "_Tools", game_.dir / "mods" / "Tools");
  shelf = list_mods(game_);
  ASSERT_TRUE(find(shelf, "loader:tools"));
  EXPECT_TRUE(find(shelf, "loader:tools")->enabled);
}

TEST_F(ListModsTest, LoaderZipFiles) {
  // The deeper manifest comes first in the archive, so taking the first mod.toml found would give
  // "Deep". The number 2 must come out as the text "2", and the upper-case ".DLL" must still count
  // as code.
  write_zip(game_.dir / "mods" / "Big.ZIP",
            {{"Big/extra/mod.toml", "name = \"Deep\"\n"}, {"Big/mod.toml", "name = \"Big One\"\nversion = 2\n"},
             {"Big/bin/hook.DLL", "MZ"}});
  // Here the manifest sits at the top of the archive, so no inner folder can lend an id: it comes
  // from the file name, "_.Root.zip" giving "Root".
  write_zip(game_.dir / "mods" / "_.Root.zip", {{"mod.toml", "enabled = false\n"}});
  // Entry names written with backslashes, as some Windows tools do.
  write_zip(game_.dir / "mods" / "Slashes.zip", {{"Slash Mod\\mod.toml", "name = \"Slashed\"\nauthor = \"Ann\"\n"}});
  // Neither another archive type nor an unreadable ZIP is listed, and neither stops the rest: five
  // files give three mods.
  write_file(game_.dir / "mods" / "big.7z", "7z");
  write_file(game_.dir / "mods" / "broken.zip", "not a zip");

  const Shelf shelf = list_mods(game_);
  ASSERT_EQ(shelf.mods.size(), 3u);
  const ListedMod* big = find(shelf, "loader:big.zip");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->name, "Big One");
  EXPECT_EQ(big->id, "Big");
  EXPECT_EQ(big->version, "2");
  EXPECT_TRUE(big->enabled);
  EXPECT_TRUE(big->has_code);
  // The size is that of the ZIP file itself, not of its unpacked contents.
  EXPECT_EQ(big->bytes, fs::file_size(game_.dir / "mods" / "Big.ZIP"));
  // No checker issues for a ZIP; only the listing warning about the loader.
  ASSERT_EQ(big->issues.size(), 1u);
  EXPECT_EQ(big->issues[0].text, "Needs the Loam Vale Mod Loader, which is not installed.");
  EXPECT_FALSE(big->picture);

  const ListedMod* root = find(shelf, "loader:root.zip");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, "Root");
  EXPECT_FALSE(root->enabled);
  EXPECT_FALSE(root->has_code);

  const ListedMod* slashed = find(shelf, "loader:slashes.zip");
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->name, "Slashed");
  EXPECT_EQ(slashed->author, "Ann");
  // The id comes from the folder inside the archive, not from the file name, which would have
  // given "Slashes".
  EXPECT_EQ(slashed->id, "Slash Mod");
}

TEST_F(ListModsTest, LoaderZipManifestIsReadUpToItsFirstMebibyte) {
  // A long manifest is cut at 1 MiB and what comes before the cut still counts.
  const std::string padding = "# " + std::string(kMaxZipManifestBytes, 'x') + "\n";
  // The two keys take 32 bytes, so the cut falls 1048544 bytes into the padding. That is inside a
  // comment, and what is left still parses. The keys must stay ahead of the padding to be read.
  write_zip(game_.dir / "mods" / "Long.zip", {{"Long/mod.toml", "name = \"Long One\"\nversion = \"3\"\n" + padding}});
  const Shelf shelf = list_mods(game_);
  const ListedMod* long_mod = find(shelf, "loader:long.zip");
  ASSERT_TRUE(long_mod);
  EXPECT_EQ(long_mod->name, "Long One");
  EXPECT_EQ(long_mod->version, "3");
}

// A ZIP file's name need not be UTF-8; what the listing takes from it (the id
// a manifest without one falls back to, the name, the key) is its lossy form,
// and the mods beside it are listed all the same.
TEST_F(ListModsTest, LoaderZipNamesThatAreNotUtf8AreTakenLossily) {
  // U+FFFD, the replacement character, in UTF-8. Each bad byte in these names becomes one of them,
  // so "\xfe\xfd" gives two.
  const std::string lossy = "\xef\xbf\xbd";
  write_zip(game_.dir / "mods" / "Z\xff.zip", {{"mod.toml", "name = \"Zed\"\n"}});
  // With neither id nor name in the manifest, the name falls back to the id, which itself comes
  // from the file name without its "_".
  write_zip(game_.dir / "mods" / "_Q\xfe\xfd.zip", {{"mod.toml", "version = \"1\"\n"}});
  write_zip(game_.dir / "mods" / "Good.zip", {{"mod.toml", "id = \"good\"\n"}});
  const Shelf shelf = list_mods(game_);
  ASSERT_EQ(shelf.mods.size(), 3u);
  const ListedMod* zed = find(shelf, "loader:z" + lossy + ".zip");
  ASSERT_TRUE(zed);
  EXPECT_EQ(zed->id, "Z" + lossy);
  EXPECT_EQ(zed->name, "Zed");
  const ListedMod* off = find(shelf, "loader:q" + lossy + lossy + ".zip");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->id, "Q" + lossy + lossy);
  EXPECT_EQ(off->name, "Q" + lossy + lossy);
  EXPECT_FALSE(off->enabled);
  ASSERT_TRUE(find(shelf, "loader:good.zip"));
  for (const auto& mod : shelf.mods) EXPECT_TRUE(is_valid_utf8(mod.id) && is_valid_utf8(mod.name)) << mod.key;
}

TEST_F(ListModsTest, WorkshopItemsFollowTheStateFile) {
  write_file(game_.workshop / "100" / "mod.toml", game_manifest("hundred", "Hundred"));
  write_file(game_.workshop / "200" / "mod.toml", game_manifest("two", "Two"));
  write_file(game_.workshop / "300" / "mod.toml", game_manifest("three", "Three"));
  write_file(game_.workshop / "notanumber" / "mod.toml", game_manifest("odd", "Odd"));

  // Without a state file every item folder is listed.
  Shelf shelf = list_mods(game_);
  EXPECT_EQ(shelf.mods.size(), 4u);
  EXPECT_TRUE(shelf.subscribed.empty());

  // Item 100 is subscribed, 300 is not because of its "0", 200 is absent from the file, and "0042"
  // is read as the number 42 although it has no folder.
  subscribe({{"100", "76561198000000001"}, {"300", "0"}, {"0042", "5"}});
  shelf = list_mods(game_);
  // The order is by number: sorted as text, "100" would come before "42".
  EXPECT_THAT(shelf.subscribed, ElementsAre("42", "100"));
  ASSERT_EQ(shelf.mods.size(), 2u);
  EXPECT_EQ(find(shelf, "workshop:100")->workshop_id, 100u);
  // A folder whose name is no number cannot be judged, so it stays.
  ASSERT_TRUE(find(shelf, "workshop:notanumber"));
  EXPECT_FALSE(find(shelf, "workshop:notanumber")->workshop_id);
}

TEST_F(ListModsTest, LocalModsAndTheSwitchList) {
  write_file(game_.profile / "mods" / "Dozer" / "mod.toml", game_manifest("dozer", "Dozer"));
  write_file(game_.profile / "mods" / "Listed" / "mod.toml", game_manifest("listed", "Listed"));
  write_file(game_.profile / "kestrava-off" / "Parked" / "mod.toml", game_manifest("parked", "Parked"));
  write_file(game_.workshop / "7" / "mod.toml", game_manifest("seven", "Seven"));
  // One list switches off both profile and Workshop mods, and it goes by manifest id: "listed"
  // hits the folder "Listed", "seven" the item folder "7". "Parked" is not in it and is off
  // because of its folder alone.
  write_file(game_.profile / "settings.machine.toml", "[[mod_off]]\nid = \"listed\"\n[[mod_off]]\nid = \"seven\"\n");
  const Shelf shelf = list_mods(game_);
  ASSERT_EQ(shelf.mods.size(), 4u);
  // Unlike loader keys, local keys keep the folder's case.
  EXPECT_TRUE(find(shelf, "local:Dozer")->enabled);
  EXPECT_FALSE(find(shelf, "local:Listed")->enabled);
  EXPECT_FALSE(find(shelf, "local:Parked")->enabled);
  EXPECT_FALSE(find(shelf, "workshop:7")->enabled);
}

TEST_F(ListModsTest, PictureLogAndOrder) {
  // The first item's id would lead from mods/b up to escape.jpg in the profile, a file that does
  // exist below, so this checks that the path is refused and not merely missing. The second item
  // has no picture, so the search has to go on to the third.
  write_file(game_.profile / "mods" / "b" / "mod.toml",
             game_manifest("beta", "Beta", "[[item]]\nid = \"../../escape\"\nfile = \"x.toml\"\n"
                                           "[[item]]\nid = \"nopic\"\nfile = \"y.toml\"\n"
                                           "[[item]]\nid = \"dozer\"\nfile = \"dozer.toml\"\n"));
  write_file(game_.profile / "mods" / "b" / "dozer.jpg", "jpg");
  write_file(game_.profile / "escape.jpg", "outside");
  write_file(game_.profile / "mods" / "a" / "mod.toml", game_manifest("alpha", "alpha"));
  // An empty id counts like a missing one. The name equals that of mod "b", so the key decides
  // which of the two comes first.
  write_file(game_.profile / "mods" / "c" / "mod.toml", game_manifest("", "Beta"));
  // The first line gives the build, the first word in the brackets. The text after the colon of a
  // "refused" line becomes the reason.
  write_file(game_.profile / "log" / "run.20250314-2107.log",
             "Loam Vale 1.4.2 (a1b2c3d, steam)\nmod: loaded 'beta'\nmod: refused 'c': too old\n");
  const Shelf shelf = list_mods(game_);
  ASSERT_EQ(shelf.mods.size(), 3u);
  EXPECT_EQ(shelf.mods[0].key, "local:a");
  EXPECT_EQ(shelf.mods[1].key, "local:b");
  EXPECT_EQ(shelf.mods[2].key, "local:c");
  EXPECT_EQ(shelf.mods[1].picture, game_.profile / "mods" / "b" / "dozer.jpg");
  EXPECT_FALSE(shelf.mods[0].picture);
  EXPECT_EQ(shelf.build, "a1b2c3d");
  ASSERT_TRUE(shelf.log);
  EXPECT_EQ(shelf.mods[1].game_says, (GameSays{"loaded", ""}));
  // No id in the manifest: the id is the folder's name, which the log names.
  EXPECT_EQ(shelf.mods[2].id, "c");
  EXPECT_EQ(shelf.mods[2].game_says, (GameSays{"refused", "too old"}));
  EXPECT_FALSE(shelf.mods[0].game_says);
}

// Both mods have the id "lamps", so a match by id alone would credit the loader mod with a line
// that belongs to the profile's mod.
TEST_F(ListModsTest, TheLogSaysNothingOfLoaderMods) {
  write_file(game_.dir / "mods" / "lamps" / "mod.toml", "name = \"lamps\"\n");
  write_file(game_.profile / "mods" / "lamps" / "mod.toml", game_manifest("lamps", "Lamps"));
  write_file(game_.profile / "log" / "run.20250314-2107.log",
             "Loam Vale 1.4.2 (a1b2c3d, steam)\nmod: loaded 'lamps'\n");
  const Shelf shelf = list_mods(game_);
  ASSERT_TRUE(find(shelf, "loader:lamps"));
  EXPECT_EQ(find(shelf, "loader:lamps")->id, "lamps");
  EXPECT_FALSE(find(shelf, "loader:lamps")->game_says);
  ASSERT_TRUE(find(shelf, "local:lamps"));
  EXPECT_EQ(find(shelf, "local:lamps")->game_says, (GameSays{"loaded", ""}));
}

TEST_F(ListModsTest, NoProfileSkipsItsSources) {
  write_file(game_.workshop / "5" / "mod.toml", game_manifest("five", "Five"));
  // An empty profile joined with "mods" would be a relative path into the working folder, so its
  // sources must be skipped. The Workshop and game folders are still read, as the version.dll
  // check below shows.
  game_.profile.clear();
  const Shelf shelf = list_mods(game_);
  ASSERT_EQ(shelf.mods.size(), 1u);
  EXPECT_FALSE(shelf.log);
  EXPECT_FALSE(shelf.loader);
  write_file(game_.dir / "version.dll", "MZ");
  EXPECT_TRUE(list_mods(game_).loader);
}

TEST(StoreTest, SubscribedItem) {
  EXPECT_EQ(subscribed_item("appworkshop/workshopitemdetails/123/subscribedby", "9"), 123u);
  // A leading plus sign is accepted, a minus sign is not.
  EXPECT_EQ(subscribed_item("appworkshop/workshopitemdetails/+7/subscribedby", "9"), 7u);
  EXPECT_FALSE(subscribed_item("appworkshop/workshopitemdetails/123/subscribedby", "0"));
  EXPECT_FALSE(subscribed_item("appworkshop/workshopitemdetails/-1/subscribedby", "9"));
  EXPECT_FALSE(subscribed_item("appworkshop/workshopitemsinstalled/123/subscribedby", "9"));
  // The path must end at "subscribedby"; a longer one that begins the same way does not count.
  EXPECT_FALSE(subscribed_item("appworkshop/workshopitemdetails/123/subscribedby/x", "9"));
  // Twenty nines exceed the largest 64-bit number, 18446744073709551615; the entry is refused and
  // not wrapped or clamped to some other item.
  EXPECT_FALSE(subscribed_item("appworkshop/workshopitemdetails/99999999999999999999/subscribedby", "9"));
}

TEST(StoreTest, OrderKeysAndPaths) {
  ListedMod a, b;
  a.name = "Beta";
  a.key = "local:1";
  b.name = "alpha";
  b.key = "local:2";
  // Plain byte order would put "Beta" first, as "B" sorts before "a"; lower-casing first gives
  // "alpha" before "beta".
  EXPECT_TRUE(mod_order(b, a));
  b.name = "BETA";
  EXPECT_TRUE(mod_order(a, b));  // equal names: by key
  EXPECT_FALSE(mod_order(b, a));

  // The whole leading run of "_" and "." goes, in any mix, while the space and the extension stay.
  EXPECT_EQ(loader_key("_._Big Tools.ZIP"), "loader:big tools.zip");
  // switch_local_mod relies on path_within to tell whether a mod is parked. It compares whole path
  // parts: a folder lies within itself, a trailing slash changes nothing, and "kestrava-offset" is
  // not inside "kestrava-off".
  EXPECT_TRUE(path_within("/p/kestrava-off/x", "/p/kestrava-off"));
  EXPECT_TRUE(path_within("/p/kestrava-off", "/p/kestrava-off/"));
  EXPECT_FALSE(path_within("/p/kestrava-offset/x", "/p/kestrava-off"));
  EXPECT_FALSE(path_within("/p", "/p/kestrava-off"));
}

// The list's sort gives mod_order's stable order: names by their full
// lower-casing (ẞ and ß, İ and i̇ meet), ties by key, equal mods kept as found.
TEST(StoreTest, SortInModOrderIsTheStableModOrder) {
  // By index the order must be 6, 1, 5, 3, 8, 0, 9, 7, 4, 2. Entries 1 and 5 tie in both
  // lower-cased name and key, as do 3 and 8, so they come out right just when the sort is stable.
  // Entries 2 and 4 are ẞ and ß, 7 and 9 are İ and i̇; each pair becomes one name and is ordered
  // by key.
  const std::vector<std::pair<std::string, std::string>> found = {
      {"Beta", "local:b"}, {"alpha", "local:z"}, {"\xe1\xba\x9e", "local:s2"}, {"BETA", "local:a"},
      {"\xc3\x9f", "local:s1"}, {"Alpha", "local:z"}, {"", "loader:x"}, {"\xc4\xb0", "local:i"},
      {"beta", "local:a"}, {"i\xcc\x87", "local:h"}};
  std::vector<ListedMod> mods;
  for (size_t i = 0; i < found.size(); ++i) {
    ListedMod mod;
    mod.name = found[i].first;
    mod.key = found[i].second;
    mod.id = std::to_string(i);  // tells equal mods apart
    mods.push_back(mod);
  }
  std::vector<ListedMod> expected = mods;
  // The expected order is computed with mod_order itself, so sort_in_mod_order may work in another
  // way but must not drift from the comparator.
  std::stable_sort(expected.begin(), expected.end(), mod_order);
  sort_in_mod_order(mods);
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same number.
  ASSERT_EQ(mods.size(), expected.size());
  for (size_t i = 0; i < mods.size(); ++i) EXPECT_EQ(mods[i].id, expected[i].id) << i;
}

// Listing warnings on hand-made lists.
ListedMod listed(ModSource source, std::string id, bool on, std::vector<std::string> requires_ = {},
                 std::vector<std::string> items = {}) {
  ListedMod mod;
  mod.source = source;
  // Copied and not moved, because the name below is built from it. Key, path and builds stay
  // empty; tests set the ones they need.
  mod.id = id;
  mod.name = "Name of " + id;
  mod.enabled = on;
  mod.requires_ = std::move(requires_);
  mod.items = std::move(items);
  return mod;
}

// Joins level and text so that one comparison checks both, and the order too. The issue's file is
// left out and has to be checked separately.
std::vector<std::string> texts(const ListedMod& mod) {
  std::vector<std::string> out;
  for (const auto& issue : mod.issues) out.push_back(std::string(level_word(issue.level)) + ": " + issue.text);
  return out;
}

TEST(ListingWarningsTest, NeededMods) {
  // One need for each outcome: "bigdozer" is met by "BigDozer" since case is ignored, "Trailer" is
  // present but off, "toolkit" exists just as a loader mod, which does not meet the need, and
  // "ghost" is nowhere.
  std::vector<ListedMod> mods = {
      listed(ModSource::local, "needs", true, {"bigdozer", "Trailer", "toolkit", "ghost"}),
      listed(ModSource::workshop, "BigDozer", true), listed(ModSource::local, "trailer", false),
      listed(ModSource::loader, "toolkit", true)};
  add_listing_warnings(mods, std::nullopt, true);
  EXPECT_THAT(texts(mods[0]), ElementsAre("error: Needs \"Trailer\", which is switched off.",
                                          "error: Needs \"toolkit\", which is not installed.",
                                          "error: Needs \"ghost\", which is not installed."));
  EXPECT_TRUE(mods[1].issues.empty());
}

TEST(ListingWarningsTest, LoaderAndBuilds) {
  std::vector<ListedMod> mods = {listed(ModSource::loader, "fits", true), listed(ModSource::loader, "old", true),
                                 listed(ModSource::loader, "off", false)};
  // A listed build may be a shortened form: "1a2b" is the start of "1a2b3c4", so one match among
  // several is enough.
  mods[0].builds = {"1a2b", "9f"};
  mods[1].builds = {"77aa", "88bb"};
  // This build does not match either, but a mod that is off gets no warning.
  mods[2].builds = {"zz"};
  // Copied before the first call, because the warnings are added to the mods themselves and would
  // mix with those of the second call.
  std::vector<ListedMod> copy = mods;
  add_listing_warnings(mods, "1a2b3c4", true);
  EXPECT_TRUE(mods[0].issues.empty());
  EXPECT_THAT(texts(mods[1]), ElementsAre("warning: Made for another game build (77aa, 88bb). You last played "
                                          "1a2b3c4, so the loader will skip it until it is updated."));
  EXPECT_TRUE(mods[2].issues.empty());

  // Without a known build there is nothing to compare, so the missing loader is all that is
  // reported, and again just for mods that are on.
  add_listing_warnings(copy, std::nullopt, false);
  EXPECT_THAT(texts(copy[1]), ElementsAre("error: Needs the Loam Vale Mod Loader, which is not installed."));
  EXPECT_TRUE(copy[2].issues.empty());
}

TEST(ListingWarningsTest, CopiesAndItemIds) {
  // All four share one item id. The first two also share a mod id, so they are copies of one mod
  // and get the copy warning instead of an item clash; the third is a different mod and does
  // clash; the fourth is off and takes no part.
  std::vector<ListedMod> mods = {listed(ModSource::local, "dozer", true, {}, {"dozer_x"}),
                                 listed(ModSource::workshop, "dozer", true, {}, {"dozer_x"}),
                                 listed(ModSource::workshop, "other", true, {}, {"dozer_x"}),
                                 listed(ModSource::local, "off", false, {}, {"dozer_x"})};
  // A finding already present must survive, as warnings are added to the list. It also shows that
  // the first of two copies gets no warning; the later one does.
  mods[0].issues.push_back(Issue{Level::note, "mod.toml", "A note of the checker."});
  add_listing_warnings(mods, std::nullopt, true);
  EXPECT_THAT(texts(mods[0]), ElementsAre("note: A note of the checker."));
  EXPECT_THAT(texts(mods[1]), ElementsAre("warning: Another copy of this mod is on too (in your mods folder). The "
                                          "game loads only one of them."));
  // The Workshop copy took the item over silently, so it is the one named.
  EXPECT_THAT(texts(mods[2]), ElementsAre("error: Uses the same item id \"dozer_x\" as Name of dozer. Only one can load."));
  EXPECT_TRUE(mods[3].issues.empty());
  // The warning concerns the mod as a whole, so it names no file.
  EXPECT_EQ(mods[1].issues[0].file, "");
}

TEST(ListingWarningsTest, LoaderModsReplacingOneGameFile) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path first = temp->path() / "First";
  const fs::path second = temp->path() / "Second";
  // The first mod keeps its files under "override", the second at its top level, and both stand
  // for the same game paths. "X.dds" and "x.dds" also meet, since case is ignored, and the message
  // gives the path in lower case.
  write_file(first / "override" / "data" / "textures" / "X.dds", "1");
  write_file(first / "override" / "top.txt", "1");
  write_file(first / "override" / "docs" / "readme.txt", "1");
  write_file(second / "data" / "textures" / "x.dds", "2");
  write_file(second / "top.txt", "2");
  write_file(second / "docs" / "readme.txt", "2");
  std::vector<ListedMod> mods = {listed(ModSource::loader, "first", true), listed(ModSource::loader, "second", true)};
  mods[0].path = first;
  mods[1].path = second;
  add_listing_warnings(mods, std::nullopt, true);
  // Only the later mod is warned, and with a single path, although top.txt and docs/readme.txt are
  // in both mods too.
  EXPECT_TRUE(mods[0].issues.empty());
  EXPECT_THAT(texts(mods[1]), ElementsAre("warning: Replaces the same game file as Name of first "
                                          "(data/textures/x.dds). Only one of them wins."));
}

}  // namespace
}  // namespace kestrava
