/*
 * Runs inspect_download on small archives and folders built on the spot, and mod_folder_slug on
 * plain strings, and pins the ids, order, reports, notes and error texts they answer. The fixture
 * sends TMPDIR into a sandbox, so a test can see the temporary folder an inspection makes and
 * whether it is gone afterwards. Archives are written beside that folder, not in it, so
 * temp_folders() shows only what unpacking left. Only the last test passes a Game; the other
 * fixture tests pass nullptr and look at what was found, not at what it would replace.
 */
#include "core/library/inspect.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/archive_fixtures.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;
using testing::list_tree;
using testing::Sandbox;
using testing::write_file;
using testing::write_zip;
using testing::ZipItem;

// Enough of a manifest to count as a machine mod. It declares no id or name, so both have to come
// from the folder or the archive's file name.
constexpr const char* kMachine = "format = 1\n";

// Points the system's temporary folder into a sandbox for one test.
class InspectDownload : public ::testing::Test {
 protected:
  // TMPDIR belongs to the whole process, so the old value is copied before setenv, which may
  // invalidate the pointer getenv returned.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    fs::create_directories(box_ / "tmp");
    setenv("TMPDIR", (box_ / "tmp").c_str(), 1);
  }
  // Runs after a failed test too. A variable that was not set before is unset again rather than
  // left empty, since the two differ for whoever reads it next.
  void TearDown() override {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Uses EXPECT_TRUE because an ASSERT can only stand in a function returning void; after a failed
  // write the path is still returned and the inspection then fails as well.
  fs::path zip(const std::string& name, const std::vector<ZipItem>& items) {
    const fs::path path = box_ / name;
    EXPECT_TRUE(write_zip(path, items));
    return path;
  }
  std::vector<std::string> temp_folders() { return list_tree(box_ / "tmp"); }

  Sandbox box_;
  // Holds nothing when TMPDIR was not set before the test.
  std::optional<std::string> saved_;
};

// Keeps the order of found, so one comparison checks which items were found and how they are
// sorted.
std::vector<std::string> ids(const Inspection& inspection) {
  std::vector<std::string> out;
  for (const auto& item : inspection.found) out.push_back(item.id);
  return out;
}

TEST(ModFolderSlug, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"Cool Dozer Mk2", "cool_dozer_mk2"},
      {"My Big Truck!", "my_big_truck"},
      {"__", "mod"},
      {"", "mod"},
      {"!!!", "mod"},
      {"a__b", "a_b"},
      {"Stra\xc3\x9f" "e", "stra_e"},
      {"\xc3\x9c" "ber D\xc3\xb6" "zer", "ber_d_zer"},
      {"\xc4\xb0stanbul", "i_stanbul"},
      {std::string(60, 'A'), std::string(48, 'a')},
      {std::string(47, 'a') + " b", std::string(47, 'a') + "_"},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(mod_folder_slug(text), slug) << text;
}

// With the manifest at the archive's root there is no folder to name the mod after, so "Cool Dozer
// Mk2.zip" gives the id, and the id gives the missing name. dozer.toml has a recipe key but lies
// in a mod's folder, so it is no map of its own.
TEST_F(InspectDownload, ARootManifestTakesItsIdFromTheFileName) {
  auto inspection = inspect_download(zip("Cool Dozer Mk2.zip", {{"mod.toml", kMachine}, {"dozer.toml", "recipe = 1"}}),
                                     nullptr);
  ASSERT_TRUE(inspection) << inspection.error().text();
  ASSERT_EQ(ids(*inspection), std::vector<std::string>{"cool_dozer_mk2"});
  const FoundMod& item = inspection->found[0];
  EXPECT_EQ(item.part, ModPart::machine);
  EXPECT_EQ(item.name, "cool_dozer_mk2");
  EXPECT_EQ(item.dir, inspection->temp->path());
  EXPECT_FALSE(item.replaces);
  EXPECT_TRUE(inspection->notes.empty());
}

// The archive lists b before a, while the answer follows the folder names: "_MyLoaderMod", "a",
// "b". A mod inside another mod's folder, here a/extra, is not listed. A machine id is made a
// slug, whereas a loader mod keeps its capitals and loses only the leading "_".
TEST_F(InspectDownload, ModsInFolderOrderWithoutInnerFolders) {
  auto inspection = inspect_download(zip("pack.zip", {{"pack/b/mod.toml", "format = 1\nid = \"My Big Truck!\"\n"},
                                                      {"pack/a/mod.toml", "format = 1\nid = \"alpha\"\nname = \"Alpha\"\n"
                                                                          "version = \"2.0\"\nauthor = \"Ann\"\n"},
                                                      {"pack/a/extra/mod.toml", kMachine},
                                                      {"pack/_MyLoaderMod/mod.toml", "name = \"Loader thing\"\n"}}),
                                     nullptr);
  ASSERT_TRUE(inspection) << inspection.error().text();
  EXPECT_EQ(ids(*inspection), (std::vector<std::string>{"MyLoaderMod", "alpha", "my_big_truck"}));
  EXPECT_EQ(inspection->found[0].part, ModPart::loader);
  EXPECT_EQ(inspection->found[0].name, "Loader thing");
  const FoundMod& alpha = inspection->found[1];
  EXPECT_EQ(alpha.name, "Alpha");
  EXPECT_EQ(alpha.version, "2.0");
  EXPECT_EQ(alpha.author, "Ann");
  EXPECT_EQ(alpha.dir, inspection->temp->path() / "pack" / "a");
}

// A recipe key of any type makes a map, as the string, number and empty table here show; plain has
// no such key and bad does not parse, so neither is listed. The id is the file's stem and not the
// folder's name, as quarry/old_pit_2.toml shows.
TEST_F(InspectDownload, MapsComeAfterModsOnePerFolder) {
  auto inspection = inspect_download(
      zip("maps.zip", {{"hills/Green Hills.toml", "recipe = \"x\"\nname = \"Green Hills Map\"\n"},
                       {"hills/second.toml", "recipe = 2\n"},
                       {"hills/ground.bin", "12345"},
                       {"lake/lake.toml", "recipe = {}\n"},
                       {"plain/notes.toml", "title = 1\n"},
                       {"bad/bad.toml", "recipe = \n"},
                       {"mod/mod.toml", kMachine},
                       {"mod/machine.toml", "recipe = 1\n"},
                       {"quarry/old_pit_2.toml", "recipe = \"pit\"\n"}}),
      nullptr);
  ASSERT_TRUE(inspection) << inspection.error().text();
  EXPECT_EQ(ids(*inspection), (std::vector<std::string>{"mod", "Green Hills", "lake", "old_pit_2"}));
  const FoundMod& hills = inspection->found[1];
  EXPECT_EQ(hills.part, ModPart::site);
  EXPECT_EQ(hills.name, "Green Hills Map");
  EXPECT_EQ(hills.version, "");
  // The report covers the whole folder: both .toml files and ground.bin, although only one map is
  // listed for it.
  EXPECT_EQ(hills.report.files, 3u);
  EXPECT_EQ(hills.report.bytes, size_of_path(hills.dir));
  ASSERT_EQ(hills.report.issues.size(), 1u);
  EXPECT_EQ(hills.report.issues[0].level, Level::error);
  EXPECT_EQ(hills.report.issues[0].file, "Green Hills.toml");
  EXPECT_EQ(hills.report.issues[0].text, "A map's name can only use a-z, 0-9 and _.");
  // Without a name key the id serves as the name.
  EXPECT_EQ(inspection->found[2].name, "lake");
  EXPECT_TRUE(inspection->found[2].report.issues.empty());
  EXPECT_TRUE(inspection->found[3].report.issues.empty());
}

// The loader is recognised in any letter case, but the archive endings and mod.toml only in lower
// case: inner.ZIP and Mod.toml both end in the general message.
TEST_F(InspectDownload, NothingFoundSaysWhy) {
  struct Case {
    const char* label;
    std::vector<ZipItem> items;
    const char* error;
  };
  const char* none = "No Loam Vale mod found in here. A mod has a mod.toml file in its folder.";
  const std::vector<Case> cases = {
      {"loader", {{"bin/Version.DLL", "MZ"}},
       "This looks like a mod loader, not a mod. Use Install Mod Loader on the Game page instead."},
      {"inner archive", {{"inner.zip", "PK"}},
       "This download holds more archives inside it. Extract it, then add the one you want."},
      {"inner 7z", {{"a/inner.7z", "7z"}},
       "This download holds more archives inside it. Extract it, then add the one you want."},
      {"inner rar", {{"a/inner.rar", "Rar!"}},
       "This download holds more archives inside it. Extract it, then add the one you want."},
      {"inner archive in capitals", {{"inner.ZIP", "PK"}}, none},
      {"empty", {{"folder/", ""}}, none},
      {"Mod.toml is not mod.toml", {{"x/Mod.toml", kMachine}}, none},
  };
  for (const auto& c : cases) {
    auto inspection = inspect_download(zip("d.zip", c.items), nullptr);
    ASSERT_FALSE(inspection) << c.label;
    EXPECT_EQ(inspection.error().text(), c.error) << c.label;
    // A failed inspection hands out no Inspection to own the folder, so it must already be gone
    // here.
    EXPECT_TRUE(temp_folders().empty()) << c.label;
  }
}

// The same version.dll is an error when it is all a download holds; beside a mod it is only noted
// and the inspection succeeds.
TEST_F(InspectDownload, ALoaderBesideAModIsANote) {
  auto inspection = inspect_download(zip("d.zip", {{"mod/mod.toml", kMachine}, {"version.dll", "MZ"}}), nullptr);
  ASSERT_TRUE(inspection);
  EXPECT_EQ(inspection->notes,
            std::vector<std::string>{"This download also carries a mod loader (version.dll). That part is left out."});
}

TEST_F(InspectDownload, TheTemporaryFolderLivesAsLongAsItsHolders) {
  auto inspection = inspect_download(zip("d.zip", {{"mod/mod.toml", kMachine}}), nullptr);
  ASSERT_TRUE(inspection);
  // A copy of the path, as it is still needed once the TempDir is destroyed.
  const fs::path folder = inspection->temp->path();
  EXPECT_EQ(folder.parent_path(), box_ / "tmp");
  EXPECT_TRUE(folder.filename().string().starts_with("kestrava-"));
  // "kestrava-" is 9 characters, which leaves 6 that tell one folder from another.
  EXPECT_EQ(folder.filename().string().size(), 15u);
  // Others on the machine may not read what a download unpacked to.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  std::shared_ptr<const TempDir> kept = inspection->temp;
  // Assigning an error destroys the Inspection and its share of the folder, as a newer inspection
  // taking its place would; kept is now the last holder.
  inspection = std::unexpected(user_error("replaced"));
  EXPECT_TRUE(fs::exists(folder / "mod" / "mod.toml"));
  kept.reset();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(InspectDownload, UnpackFailuresRemoveTheTemporaryFolder) {
  // The good entry comes first, so the refusal has to cover the whole archive and not just the
  // entry that leaves the folder.
  auto inspection = inspect_download(zip("d.zip", {{"ok/mod.toml", kMachine}, {"../evil", "x"}}), nullptr);
  ASSERT_FALSE(inspection);
  EXPECT_EQ(inspection.error().text(), "Stopped: this ZIP tries to write outside its own folder (../evil).");
  EXPECT_TRUE(temp_folders().empty());
  // No notes.txt is written, so the answer rests on the kind of file asked for and not on its
  // being missing.
  EXPECT_EQ(inspect_download(box_ / "notes.txt", nullptr).error().text(),
            "That isn't a mod download. Use a .zip, a .7z or a mod's folder.");
}

TEST_F(InspectDownload, AFolderIsReadInPlace) {
  write_file(box_ / "My Mod" / "mod.toml", kMachine);
  // The empty last component adds a trailing separator, which leaves the path without a file name;
  // the id must still come from "My Mod".
  auto inspection = inspect_download(box_ / "My Mod" / "", nullptr);
  ASSERT_TRUE(inspection) << inspection.error().text();
  // Nothing was unpacked, so there is no folder to own, and dropping the Inspection leaves the
  // user's folder alone.
  EXPECT_FALSE(inspection->temp);
  EXPECT_EQ(ids(*inspection), std::vector<std::string>{"my_mod"});
  EXPECT_TRUE(temp_folders().empty());
}

// A loader mod keeps its folder name as its id, so the root's own name must
// be the slug with or without a trailing separator.
TEST_F(InspectDownload, ARootLoaderModIsNamedAlikeWithOrWithoutATrailingSlash) {
  write_file(box_ / "My Lamps" / "mod.toml", "name = \"Lamps\"\n");
  for (const fs::path& given : {box_ / "My Lamps", box_ / "My Lamps" / ""}) {
    auto inspection = inspect_download(given, nullptr);
    ASSERT_TRUE(inspection) << inspection.error().text();
    EXPECT_EQ(ids(*inspection), std::vector<std::string>{"my_lamps"}) << given;
  }
}

TEST_F(InspectDownload, WithAGameEachItemSaysWhatItReplaces) {
  const Game game{box_ / "game", box_ / "profile", {}, {}};
  // Declares no id, so this copy is matched by its folder name alone.
  write_file(game.profile / "mods" / "truck" / "mod.toml", "format = 1\nversion = \"1.2\"\n");
  write_file(game.profile / "sites" / "hills" / "hills.toml", "recipe = 1\n");
  auto inspection = inspect_download(
      zip("d.zip", {{"truck/mod.toml", "format = 1\nid = \"truck\"\n"}, {"new/mod.toml", kMachine},
                    {"maps/hills.toml", "recipe = 1\n"}}),
      &game);
  ASSERT_TRUE(inspection);
  ASSERT_EQ(ids(*inspection), (std::vector<std::string>{"new", "truck", "hills"}));
  EXPECT_EQ(inspection->found[0].replaces, std::nullopt);
  EXPECT_EQ(inspection->found[1].replaces, "1.2");
  // A map's folder has no mod.toml to read a version from, so the fixed text stands in.
  EXPECT_EQ(inspection->found[2].replaces, "an older copy");
}

}  // namespace
}  // namespace kestrava
