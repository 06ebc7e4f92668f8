// Game discovery against fixture Steam folders: a root whose
// libraryfolders.vdf names further libraries, app manifests, install folders.
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/discovery.h"
#include "core/base/fileops.h"
#include "tests/support/test_files.h"

namespace kestrava {
namespace {

using testing_files::write_file;

namespace fs = std::filesystem;

// Gives each test its own temporary tree and points discovery's environment into it: Steam at
// t_/steam, application data at t_/appdata, home at t_/home. A test creates only the files it
// needs there, so what locate_game returns follows from the fixture.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_temp_dir();
    ASSERT_TRUE(made);
    temp_ = std::move(*made);
    t_ = temp_.path();
    for (const char* name : {"KESTRAVA_APPDATA", "KESTRAVA_STEAM", "HOME", "APPDATA"}) {
      // Only variables that were set are saved, and the value is copied before unsetenv drops it.
      // TearDown unsets all four first, so a variable that was absent before the test is absent
      // again afterwards.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    ::setenv("KESTRAVA_APPDATA", (t_ / "appdata").c_str(), 1);
    ::setenv("KESTRAVA_STEAM", (t_ / "steam").c_str(), 1);
    ::setenv("HOME", (t_ / "home").c_str(), 1);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    // Some tests move into t_/cwd. Discovery resolves an empty root against the working folder, so
    // the next test has to start from the original one.
    fs::current_path(old_cwd_);
    for (const char* name : {"KESTRAVA_APPDATA", "KESTRAVA_STEAM", "HOME", "APPDATA"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Numbers the entries from 0, giving each a "path" line. An empty list still writes a valid file
  // with no libraries.
  void library_folders(const fs::path& root, const std::vector<fs::path>& libraries) {
    std::string text = "\"libraryfolders\"\n{\n";
    int n = 0;
    for (const auto& lib : libraries)
      text += "\t\"" + std::to_string(n++) + "\"\n\t{\n\t\t\"path\"\t\t\"" + lib.string() + "\"\n\t}\n";
    write_file(root / "steamapps" / "libraryfolders.vdf", text + "}\n");
  }
  // An app manifest naming installdir; the install folder is made when asked.
  void manifest(const fs::path& library, const std::string& installdir, bool make_folder = true) {
    // The number has to equal kSteamAppId, because discovery builds the name of the manifest it
    // opens from that constant.
    write_file(library / "steamapps" / "appmanifest_3712480.acf",
               "\"AppState\"\n{\n\t\"appid\"\t\"3712480\"\n\t\"installdir\"\t\"" + installdir + "\"\n}\n");
    // Writing the program file creates the install folder with it. Without it the manifest names a
    // folder that is not there, which game_in_library passes over.
    if (make_folder) write_file(library / "steamapps" / "common" / installdir / "loamvale.exe", "MZ");
  }
  fs::path game_in(const fs::path& library, const std::string& installdir = "Loam Vale") {
    return library / "steamapps" / "common" / installdir;
  }
  // A larger age means an older profile. The file time is set after the write, which would
  // otherwise leave it at the present.
  fs::path profile(const std::string& name, int age_seconds) {
    const fs::path p = t_ / "appdata" / "Loam Vale" / name;
    write_file(p / "settings.machine.toml", "");
    fs::last_write_time(p / "settings.machine.toml", fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return p;
  }

  TempDir temp_;
  fs::path t_;
  fs::path old_cwd_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(Discovery, SearchesLibrariesInOrder) {
  const fs::path root = t_ / "steam", lib2 = t_ / "lib2", lib3 = t_ / "lib3";
  // An empty dir means that no game may be found; workshop is then not compared.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::optional<fs::path> dir;
    fs::path workshop;
  };
  // In the first case the search tries root, root again because the file lists it too, and then
  // lib2, the first with a manifest. Repeating a library costs only another failed lookup.
  const std::vector<Case> cases = {
      {"a second library named only by libraryfolders.vdf",
       [&] { library_folders(root, {root, lib2}); manifest(lib2, "Loam Vale"); },
       game_in(lib2), lib2 / "steamapps/workshop/content/3712480"},
      {"the root library comes first",
       [&] { library_folders(root, {lib2}); manifest(lib2, "Loam Vale"); manifest(root, "Loam Root"); },
       game_in(root, "Loam Root"), root / "steamapps/workshop/content/3712480"},
      {"a manifest without installdir is passed over",
       [&] { library_folders(root, {lib2}); write_file(root / "steamapps/appmanifest_3712480.acf", "\"AppState\" { \"appid\" \"3712480\" }"); manifest(lib2, "Loam Vale"); },
       game_in(lib2), lib2 / "steamapps/workshop/content/3712480"},
      {"an install folder that does not exist is passed over",
       [&] { library_folders(root, {lib2}); manifest(root, "Gone", false); manifest(lib2, "Loam Vale"); },
       game_in(lib2), lib2 / "steamapps/workshop/content/3712480"},
      {"a damaged libraryfolders.vdf leaves the root alone",
       [&] { write_file(root / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"\xff\" } }"); manifest(root, "Loam Vale"); },
       game_in(root), root / "steamapps/workshop/content/3712480"},
      {"an install folder that is not a plain name is refused",
       [&] { library_folders(root, {lib2}); manifest(lib3, "x"); manifest(root, "../../../lib3/steamapps/common/x", false); },
       std::nullopt, {}},
      {"no Steam library at all", [] {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The cases share these folders. A manifest left by an earlier case would be found by a later
    // one, most plainly by the last, whose setup writes nothing.
    fs::remove_all(root);
    fs::remove_all(lib2);
    fs::remove_all(lib3);
    c.setup();
    const auto game = locate_game();
    ASSERT_EQ(game.has_value(), c.dir.has_value()) << c.name;
    // Past the assertion both sides are empty or both are set, so c.dir can be dereferenced below.
    if (!game) continue;
    EXPECT_EQ(game->dir, *c.dir) << c.name;
    EXPECT_EQ(game->workshop, c.workshop) << c.name;
  }
}

TEST_F(Discovery, SteamRootsFromTheEnvironment) {
  const fs::path home_steam = t_ / "home" / ".steam" / "steam";
  // The game under HOME exists from the start, so each result below depends on KESTRAVA_STEAM
  // alone.
  manifest(home_steam, "Loam Vale");
  // KESTRAVA_STEAM names the one root: the Steam folder under HOME is not tried.
  EXPECT_FALSE(locate_game());
  ::unsetenv("KESTRAVA_STEAM");
  // With the variable unset, the list of roots is built in full and ends with .steam/steam under
  // HOME.
  auto game = locate_game();
  ASSERT_TRUE(game);
  EXPECT_EQ(game->dir, game_in(home_steam));
  // A value that is not UTF-8 counts as unset.
  ::setenv("KESTRAVA_STEAM", (t_ / "st\xff").c_str(), 1);
  EXPECT_TRUE(locate_game());
  // An empty value is the working folder, searched alone.
  ::setenv("KESTRAVA_STEAM", "", 1);
  // This relies on the folder the tests were started from holding no matching manifest under
  // steamapps.
  EXPECT_FALSE(locate_game());
  const fs::path cwd = t_ / "cwd";
  manifest(cwd, "Here");
  fs::current_path(cwd);
  game = locate_game();
  ASSERT_TRUE(game);
  // The path stays relative because the empty root adds nothing in front of steamapps.
  EXPECT_EQ(game->dir, fs::path("steamapps/common/Here"));
}

TEST_F(Discovery, EmptyLibraryPathIsNotTheWorkingFolder) {
  const fs::path cwd = t_ / "cwd";
  // A game that can be found is placed in the working folder, so keeping the empty library entry
  // would make locate_game return "Here".
  manifest(cwd, "Here");
  fs::current_path(cwd);
  library_folders(t_ / "steam", {""});
  EXPECT_FALSE(locate_game());
}

TEST_F(Discovery, ChosenFolderAndProfile) {
  const fs::path root = t_ / "steam";
  manifest(root, "Loam Vale");
  const fs::path chosen = t_ / "chosen";
  write_file(chosen / "loamvale.exe", "MZ");
  // 10 and 1000 seconds of age put "2" before "1", the reverse of their order by name.
  const fs::path newest = profile("2", 10), older = profile("1", 1000);

  // A chosen folder without loamvale.exe falls back to Steam and stays stored.
  ASSERT_TRUE(save_config(Config{t_ / "moved-away", std::nullopt}));
  auto game = locate_game();
  ASSERT_TRUE(game);
  EXPECT_EQ(game->dir, game_in(root));
  // Falling back must not write the found folder into the settings.
  EXPECT_EQ(load_config().game_dir, std::optional<fs::path>(t_ / "moved-away"));

  // Paths compare element by element, so a trailing slash or a "." makes a spelling differ from
  // the plain path. The two respelled rows therefore fail if the profile is normalised. The last
  // row shares only the final name "1" with a real profile, and the newest stays selected.
  const struct {
    std::optional<fs::path> profile_dir;
    fs::path selected;
  } cases[] = {
      {std::nullopt, newest},
      {older, older},
      // Kept in its stored form when it names one of the profiles.
      {fs::path(older.string() + "/"), fs::path(older.string() + "/")},
      {fs::path((t_ / "appdata" / "Loam Vale").string() + "//./1"), fs::path((t_ / "appdata" / "Loam Vale").string() + "//./1")},
      {t_ / "elsewhere" / "1", newest},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_config(Config{chosen, c.profile_dir}));
    game = locate_game();
    ASSERT_TRUE(game);
    EXPECT_EQ(game->dir, chosen);
    // The workshop folder is looked for two levels above the game, as in steamapps/common/<game>.
    // For t_/chosen that is the parent of t_.
    EXPECT_EQ(game->workshop, t_.parent_path() / "workshop/content/3712480");
    EXPECT_EQ(game->profile, c.selected);
    // Selecting the older profile does not reorder the list.
    EXPECT_EQ(game->profiles, (std::vector<fs::path>{newest, older}));
  }
}

}  // namespace
}  // namespace kestrava
