/*
 * Checks the two free helpers behind the dialogs without opening a window. Patterns are tried with
 * fnmatch against real file names, and the starting folder is tested against a temporary home with
 * its own user-dirs.dirs.
 */
#include "app/shell/gtk_dialogs.h"

#include <fnmatch.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/fileops.h"

namespace kestrava {
namespace {

TEST(GtkDialogs, FiltersMatchTheExtensionInAnyCase) {
  EXPECT_EQ(any_case_pattern("zip"), "*.[zZ][iI][pP]");
  EXPECT_EQ(any_case_pattern("7z"), "*.7[zZ]");
  struct Case {
    const char* extension;
    const char* name;
    bool matches;
  };
  // A pattern has to cover the whole name: "mod.zipx" fails on the extra letter and "modzip" on
  // the missing dot, while the star in "a.b.ZiP" takes in "a.b".
  const Case cases[] = {
      {"zip", "mod.zip", true},   {"zip", "MOD.ZIP", true},   {"zip", "mod.Zip", true},
      {"zip", "mod.zipx", false}, {"zip", "modzip", false},   {"7z", "pack.7z", true},
      {"7z", "pack.7Z", true},    {"7z", "pack.7zz", false},  {"zip", "a.b.ZiP", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnmatch(any_case_pattern(c.extension).c_str(), c.name, 0) == 0, c.matches)
        << c.extension << " " << c.name;
  }
}

// Files open and save in the downloads folder when it is there; folders, and
// everything when it is not, start at home.
TEST(GtkDialogs, StartInTheDownloadsOrTheHomeFolder) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp.has_value());
  const std::filesystem::path home = temp->path() / "home";
  std::filesystem::create_directories(home / ".config");
  // The temporary stream closes at the end of this statement, so the file is complete before GLib
  // reads it.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  g_reload_user_special_dirs_cache();

  EXPECT_EQ(starting_folder(GTK_FILE_CHOOSER_ACTION_OPEN), home.string()) << "no Fetched folder yet";
  std::filesystem::create_directories(home / "Fetched");
  // GLib caches the special folders, so each change to them needs a reload before the next check.
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(starting_folder(GTK_FILE_CHOOSER_ACTION_OPEN), (home / "Fetched").string());
  EXPECT_EQ(starting_folder(GTK_FILE_CHOOSER_ACTION_SAVE), (home / "Fetched").string());
  EXPECT_EQ(starting_folder(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER), home.string());

  // An unset HOME is told apart from an empty one by the pointer, not by the saved string.
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
  g_reload_user_special_dirs_cache();
}

}  // namespace
}  // namespace kestrava
