/*
 * Pins down how the profiles' root is chosen, how profiles are found and ordered, and which
 * folders pass as the game's. The fixture points KESTRAVA_APPDATA at a fresh temporary folder, so
 * make_game sees just the profiles a test creates there. Last uses are set as offsets from one
 * base time, which keeps the expected order independent of how fast the test runs. The workshop
 * and list tests are plain tables of paths and results.
 */
#include "core/library/game.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/fileops.h"
#include "tests/support/scoped_env.h"

namespace kestrava {
namespace {

using testing::ScopedEnv;

TEST(AppDataBase, FollowsTheVariablesInTurn) {
  // A null entry stands for a variable that is not set, as opposed to "", which is set and empty.
  const struct {
    const char* kestrava;
    const char* appdata;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/k", "/a", "/h", "/k"},
      {"", "/a", "/h", ""},  // set but empty still wins
      {nullptr, "/a", "/h", "/a"},
      {nullptr, nullptr, "/h", "/h/.config"},
      {nullptr, nullptr, nullptr, ".config"},
  };
  for (const auto& c : cases) {
    ScopedEnv k("KESTRAVA_APPDATA", c.kestrava), a("APPDATA", c.appdata), h("HOME", c.home);
    EXPECT_EQ(app_data_base(), fs::path(c.expected));
  }
}

class GameRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_temp_dir();
    ASSERT_TRUE(made);
    temp_ = std::move(*made);
    env_.emplace("KESTRAVA_APPDATA", temp_.path().c_str());
    root_ = temp_.path() / "Loam Vale";
    fs::create_directories(root_);
  }
  fs::path profile(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // Gives entry of the profile the modification time base + seconds.
  void touch(const fs::path& profile, const char* entry, int seconds, bool folder = false) {
    const fs::path path = profile / entry;
    if (folder) fs::create_directories(path);
    else std::ofstream(path) << "x";
    // The time is set last, because creating or writing the entry would give it the current time.
    fs::last_write_time(path, base_ + std::chrono::seconds(seconds));
  }
  TempDir temp_;
  // Optional because the folder's path is known only in SetUp. Declared after temp_, so it is
  // destroyed before the folder it names.
  std::optional<ScopedEnv> env_;
  fs::path root_;
  // A day back, so even the largest offset used here stays older than a file written during the
  // test.
  fs::file_time_type base_ = fs::file_time_type::clock::now() - std::chrono::hours(24);
};

TEST_F(GameRecord, ProfilesAreDigitFoldersNewestFirst) {
  const auto p1 = profile("1"), p42 = profile("0042"), p7 = profile("7"), p10 = profile("10"), p2 = profile("2");
  const auto pnone = profile("3"), pnone2 = profile("30");
  profile("12a");
  profile("_1");
  // Digits alone are not enough: "123" is a regular file and "55" a link to one, so neither may be
  // listed.
  std::ofstream(root_ / "123") << "file";
  std::ofstream(root_ / "target.txt") << "file";
  fs::create_symlink(root_ / "target.txt", root_ / "55");
  fs::create_directory_symlink(p7, root_ / "77");  // a link to a folder is followed
  touch(p1, "settings.machine.toml", 100);
  touch(p42, "player", 300);
  touch(p42, "settings.machine.toml", 50);
  touch(p7, "settings.machine.toml", 200);
  touch(p7, "log", 400, true);  // a newer log folder gives the last use
  touch(p10, "log", 150);
  touch(p2, "player", 150);  // same time as "10": "2" comes first
  // This file carries the current time, so "3" would come first if entries other than the log,
  // player and settings counted.
  std::ofstream(pnone / "other") << "x";

  // Ties go to the name that is greater as text, not as a number: "2" before "10", "77" before
  // "7", and "30" before "3" where neither has a last use.
  const Game game = make_game("/games/loam", "/ws");
  // "77" shares the last use of "7" and sorts after it, so comes first.
  const std::vector<fs::path> expected = {root_ / "77", p7, p42, p2, p10, p1, pnone2, pnone};
  EXPECT_EQ(game.profiles, expected);
  EXPECT_EQ(game.profile, root_ / "77");
  EXPECT_EQ(game.dir, "/games/loam");
  EXPECT_EQ(game.workshop, "/ws");
}

TEST_F(GameRecord, NoProfilesGiveAnEmptyProfile) {
  // Works because the folder is still empty; make_game then finds no profiles' root at all.
  fs::remove(root_);
  const Game game = make_game("/g", {});
  EXPECT_TRUE(game.profiles.empty());
  EXPECT_TRUE(game.profile.empty());
}

TEST_F(GameRecord, CheckGameFolderNeedsTheExecutable) {
  const std::string refusal =
      "That folder has no loamvale.exe in it. In Steam, right-click Loam Vale, then Manage > Browse local "
      "files to see the right one.";
  const fs::path library = temp_.path() / "lib" / "steamapps";
  const fs::path good = library / "common" / "Loam Vale";
  fs::create_directories(good);
  std::ofstream(good / "loamvale.exe") << "MZ";
  const fs::path folder_exe = temp_.path() / "folder-exe";
  // A folder with the executable's name must not pass for the executable.
  fs::create_directories(folder_exe / "loamvale.exe");
  const fs::path linked = temp_.path() / "linked";
  fs::create_directories(linked);
  fs::create_symlink(good / "loamvale.exe", linked / "loamvale.exe");

  auto game = check_game_folder(good);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->dir, good);
  EXPECT_EQ(game->workshop, library / "workshop" / "content" / "3712480");
  EXPECT_TRUE(check_game_folder(linked));  // the executable's link is followed
  for (const fs::path& bad : {folder_exe, temp_.path() / "missing", temp_.path(), fs::path()}) {
    auto refused = check_game_folder(bad);
    // Stops here on an unexpected success, since error() may only be read from a failed result.
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(), refusal);
  }
}

// Two levels come off the path: "/a/b" leaves "/" and so "/workshop/content/3712480", while
// "/Loam" and "common/Loam" run out of levels and give an empty path. A trailing separator is not
// a level.
TEST(WorkshopFolder, ComesFromTheGameFoldersGrandparent) {
  const struct {
    const char* game;
    const char* workshop;
  } cases[] = {
      {"/lib/steamapps/common/Loam Vale", "/lib/steamapps/workshop/content/3712480"},
      {"/lib/steamapps/common/Loam Vale/", "/lib/steamapps/workshop/content/3712480"},
      {"/a/b", "/workshop/content/3712480"},
      {"/Loam", ""},  // one level below the root
      {"/", ""},
      {"steamapps/common/Loam", "steamapps/workshop/content/3712480"},
      {"common/Loam", ""},  // would be relative to the working folder
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(workshop_folder_of(c.game), fs::path(c.workshop)) << c.game;
}

TEST(ContainsPath, ComparesComponents) {
  // The second entry has its "." inside the list, so both sides must be split into components. A
  // leading "." does count: "./rel/x" is not found although "rel/x" is.
  const std::vector<fs::path> list = {"/data/Loam Vale/123", "rel/./x"};
  const struct {
    const char* path;
    bool found;
  } cases[] = {
      {"/data/Loam Vale/123", true},  {"/data//Loam Vale/123/", true}, {"/data/./Loam Vale/123", true},
      {"\\data\\Loam Vale\\123", true}, {"/data/loam vale/123", false}, {"data/Loam Vale/123", false},
      {"rel/x", true},                {"./rel/x", false},              {"/data/Loam Vale", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_path(c.path, list), c.found) << c.path;
  EXPECT_FALSE(contains_path("/a", {}));
}

}  // namespace
}  // namespace kestrava
