/*
 * Checks switching, finding and uninstalling mods against a small game installation built in a
 * temporary folder. The fixture lays out the game, workshop and profile paths; a test writes mod
 * files there, looks a mod up by its key, changes it and then inspects names and contents on disk.
 * The three kinds of mod switch differently: loader mods are renamed, local mods move between two
 * folders, and Workshop mods stay in place and use the settings file's list. Because a switch can
 * change a mod's path, tests usually look it up again before the next step.
 */
#include "core/library/switch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/fileops.h"
#include "tests/support/test_files.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

using testing_files::write_file;
std::string read_text(const fs::path& path) { return testing_files::read_file(path); }

// Holds the temporary folder and the Game whose paths point into it, built anew for each test. The
// workshop folder is not created here; tests that need it write files below it.
class SwitchTest : public testing::Test {
 protected:
  void SetUp() override {
    auto temp = make_temp_dir();
    ASSERT_TRUE(temp);
    temp_ = std::move(*temp);
    game_.dir = temp_.path() / "common" / "Loam Vale";
    game_.workshop = temp_.path() / "workshop" / "content" / "1";
    game_.profile = temp_.path() / "profiles" / "1";
    fs::create_directories(game_.dir);
    fs::create_directories(game_.profile);
  }
  // Looks the mod up afresh, so its path and enabled state match the disk at that moment. A failed
  // lookup is recorded and an empty ListedMod returned, so the test goes on. The error text is
  // built only on failure, as GoogleTest evaluates the streamed part just then.
  ListedMod mod(const std::string& key) {
    auto found = find_mod(game_, key);
    EXPECT_TRUE(found) << key << ": " << found.error().text();
    return found ? *found : ListedMod{};
  }
  fs::path loader(const std::string& name) const { return game_.dir / "mods" / name; }

  TempDir temp_;
  Game game_;
};

TEST_F(SwitchTest, LoaderFolderRoundTrip) {
  const std::string manifest = "# my tools\nname = \"Tools\"\nenabled = false   # off for now\n";
  write_file(loader("Tools") / "mod.toml", manifest);
  // Switching off renames the folder to _Tools and leaves the manifest's bytes alone. The key
  // stays loader:tools, in lower case and without the underscore, so the same key finds the mod in
  // both states.
  ASSERT_TRUE(set_mod_enabled(game_, mod("loader:tools"), false));
  EXPECT_TRUE(fs::exists(loader("_Tools") / "mod.toml"));
  EXPECT_FALSE(fs::exists(loader("Tools")));
  EXPECT_EQ(read_text(loader("_Tools") / "mod.toml"), manifest);

  // Switching on does two things: it drops the underscore and sets enabled to true in the
  // manifest, where the spacing and the note after the value must survive.
  ASSERT_TRUE(set_mod_enabled(game_, mod("loader:tools"), true));
  EXPECT_FALSE(fs::exists(loader("_Tools")));
  EXPECT_EQ(read_text(loader("Tools") / "mod.toml"), "# my tools\nname = \"Tools\"\nenabled = true   # off for now\n");
  EXPECT_TRUE(mod("loader:tools").enabled);
}

TEST_F(SwitchTest, LoaderNamesAndZipFiles) {
  // The dot and the underscore are both left out of the key, and both must go from the folder name
  // when the mod is switched on.
  write_file(loader("._x") / "mod.toml", "");
  ASSERT_TRUE(set_mod_enabled(game_, mod("loader:x"), true));
  EXPECT_TRUE(fs::is_directory(loader("x")));

  ASSERT_TRUE(testing_files::write_zip(loader("Big.zip"), {{"Big/mod.toml", "enabled = false\n"}}));
  ASSERT_TRUE(set_mod_enabled(game_, mod("loader:big.zip"), false));
  EXPECT_TRUE(fs::is_regular_file(loader("_Big.zip")));
  ASSERT_TRUE(set_mod_enabled(game_, mod("loader:big.zip"), true));
  EXPECT_TRUE(fs::is_regular_file(loader("Big.zip")));

  // Both names taken: the other copy is never overwritten.
  write_file(loader("_x") / "mod.toml", "");
  // The folders x and _x now share the key loader:x, so the wanted copy is picked from the full
  // list by its path.
  const Shelf shelf = list_mods(game_);
  const auto on_copy = std::find_if(shelf.mods.begin(), shelf.mods.end(),
                                    [&](const ListedMod& m) { return m.path == loader("x"); });
  ASSERT_NE(on_copy, shelf.mods.end());
  const auto refused = set_mod_enabled(game_, *on_copy, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "There is already another copy of x. Remove one of them first.");
}

TEST_F(SwitchTest, LocalModsMoveAndLeaveTheSwitchList) {
  const fs::path settings = game_.profile / "settings.machine.toml";
  write_file(settings, "volume = 3\n\n[[mod_off]]\nid = \"dozer\"\n");
  write_file(game_.profile / "mods" / "Dozer" / "mod.toml", "format = 1\nid = \"dozer\"\nname = \"Dozer\"\n");
  // The folder is in mods, yet the mod counts as disabled because its manifest id, dozer, is on
  // the switch list.
  ListedMod dozer = mod("local:Dozer");
  EXPECT_FALSE(dozer.enabled);
  // Already in mods: switching on only takes it off the switch list.
  ASSERT_TRUE(set_mod_enabled(game_, dozer, true));
  EXPECT_EQ(read_text(settings), "volume = 3\n");
  EXPECT_EQ(read_text(game_.profile / "settings.machine.toml.kestrava-backup"),
            "volume = 3\n\n[[mod_off]]\nid = \"dozer\"\n");
  EXPECT_TRUE(fs::is_directory(game_.profile / "mods" / "Dozer"));

  // Switching off moves the folder to kestrava-off, the other place where a local mod can be found
  // under the same key.
  ASSERT_TRUE(set_mod_enabled(game_, mod("local:Dozer"), false));
  EXPECT_TRUE(fs::is_directory(game_.profile / "kestrava-off" / "Dozer"));
  EXPECT_FALSE(fs::exists(game_.profile / "mods" / "Dozer"));
  EXPECT_FALSE(mod("local:Dozer").enabled);

  ASSERT_TRUE(set_mod_enabled(game_, mod("local:Dozer"), true));
  EXPECT_TRUE(fs::is_directory(game_.profile / "mods" / "Dozer"));

  // Puts a second Dozer into the folder that the first would move to. The move must be refused and
  // the copy in mods left where it is.
  write_file(game_.profile / "kestrava-off" / "Dozer" / "mod.toml", "format = 1\nid = \"dozer\"\nname = \"Dozer\"\n");
  const auto refused = set_mod_enabled(game_, find_mod(game_, "local:Dozer").value(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "There is already a copy of Dozer in the other folder. Remove one of them first.");
  EXPECT_TRUE(fs::is_directory(game_.profile / "mods" / "Dozer"));
}

TEST_F(SwitchTest, WorkshopModsUseTheSwitchList) {
  const fs::path settings = game_.profile / "settings.machine.toml";
  write_file(settings, "# game settings\nvolume = 3\n");
  write_file(game_.workshop / "42" / "mod.toml", "format = 1\nid = \"crane\"\nname = \"Crane\"\n");
  // The key uses the folder name 42, while the list works with the manifest id crane. The folder
  // stays in place, and off followed by on must restore the settings text exactly.
  ASSERT_TRUE(set_mod_enabled(game_, mod("workshop:42"), false));
  EXPECT_FALSE(mod("workshop:42").enabled);
  EXPECT_TRUE(fs::is_directory(game_.workshop / "42"));
  ASSERT_TRUE(set_mod_enabled(game_, mod("workshop:42"), true));
  EXPECT_TRUE(mod("workshop:42").enabled);
  EXPECT_EQ(read_text(settings), "# game settings\nvolume = 3\n");

  // With an empty profile path there is no settings file to edit, so the switch is refused with
  // the message also used for a missing file.
  game_.profile.clear();
  const auto refused = set_mod_enabled(game_, mod("workshop:42"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Loam Vale has no settings file yet. Start the game once, then try again.");
}

TEST_F(SwitchTest, FindAndUninstall) {
  const auto missing = find_mod(game_, "local:nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "That mod is no longer there. Refresh the list.");

  write_file(game_.workshop / "42" / "mod.toml", "format = 1\nid = \"crane\"\n");
  const auto refused = uninstall_mod(temp_.path() / "data", mod("workshop:42"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Steam looks after Workshop mods. Unsubscribe to remove it.");

  // The copy is switched off, so its name has the underscore; the lookup ignores it, but the name
  // in "removed" keeps it.
  ASSERT_TRUE(testing_files::write_zip(loader("_Big.zip"), {{"mod.toml", ""}}));
  const auto moved = uninstall_mod(temp_.path() / "data", mod("loader:big.zip"));
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->parent_path(), temp_.path() / "data" / "removed");
  const std::string name = moved->filename().string();
  // 19 characters of stamp, a hyphen and the 8 characters of _Big.zip make 28.
  EXPECT_EQ(name.size(), 19 + 1 + 8u);
  EXPECT_TRUE(name.ends_with("-_Big.zip")) << name;
  EXPECT_TRUE(fs::is_regular_file(*moved));
  EXPECT_FALSE(fs::exists(loader("_Big.zip")));
}

// A folder name near the file system's 255-byte limit is cut, never inside a
// character, so the stamped name in "removed" fits.
TEST_F(SwitchTest, LongNamesAreShortenedToFitTheRemovedName) {
  // One character of two bytes in UTF-8, used to place a character across the cut.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string folder;
    std::string kept;  // the name part after "{stamp}-"
  };
  std::string odd_cut;  // 234 ASCII bytes, then characters of two bytes
  odd_cut.assign(234, 'o');
  for (int i = 0; i < 8; ++i) odd_cut += e_acute;
  // The stamp and hyphen take 20 of the 255 bytes, which leaves 235 for the name. So 235 bytes
  // stay whole, while 236 and 250 are cut to 235. The last name has 234 + 8 * 2 = 250 bytes, and a
  // cut at 235 would split the first two-byte character, so 234 remain.
  const std::vector<Case> cases = {
      {std::string(235, 'a'), std::string(235, 'a')},
      {std::string(236, 'b'), std::string(235, 'b')},
      {std::string(250, 'c'), std::string(235, 'c')},
      {odd_cut, std::string(234, 'o')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.size());
    write_file(game_.profile / "mods" / c.folder / "mod.toml", "name = \"Long\"\n");
    const auto moved = uninstall_mod(temp_.path() / "data", mod("local:" + c.folder));
    ASSERT_TRUE(moved) << moved.error().text();
    const std::string name = moved->filename().string();
    EXPECT_LE(name.size(), 255u);
    // Skips the 19 characters of the stamp and the hyphen.
    EXPECT_EQ(name.substr(20), c.kept);
    EXPECT_TRUE(fs::is_regular_file(*moved / "mod.toml"));
    EXPECT_FALSE(fs::exists(game_.profile / "mods" / c.folder));
  }
}

}  // namespace
}  // namespace kestrava
