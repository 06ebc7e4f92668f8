/*
 * Runs backups and restores on real files in a temporary folder and checks the archives with
 * libzip, so that the ZIP writer isn't judged by its own reader. Each test starts from the profile
 * the fixture writes, usually makes a backup, changes the profile, restores and compares file
 * contents. Most restores take their steps from test_steps; a test that needs a failure replaces
 * one step with a lambda that fails at a chosen path. The ".kestrava-new" and ".kestrava-old"
 * siblings of an item show how far its replacement got, so the tests check for them as closely as
 * for the items.
 */
#include "core/library/backup.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "core/base/fileops.h"
#include "core/formats/zip_write.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/test_files.h"

namespace kestrava {
namespace {

using testing_files::read_file;
using testing_files::write_file;

struct ZipEntry {
  std::string name;
  uint16_t method;
};

// Lists the entries by index, in the order the archive holds them, so callers can check the order
// too. The failed open is an EXPECT plus an early return because ASSERT macros need a function
// that returns void.
std::vector<ZipEntry> zip_entries(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << error;
  std::vector<ZipEntry> out;
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    // The name points into memory of the open archive, so it is copied into a std::string before
    // zip_close.
    out.push_back({st.name, st.comp_method});
  }
  zip_close(archive);
  return out;
}

// A plain unpacker for these tests, so the restore steps are tested on their
// own; the real one (with its limits and checks) is tested where it lives.
Result<void> test_unpack(const fs::path& archive_path, const fs::path& destination) {
  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return fail("not a zip");
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    // The buffer gets its full size first, as zip_fread writes straight into it. Each entry is
    // taken to be a file, which holds for backups because they have no entries for folders.
    std::string bytes(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    // Relies on write_file to make the folders on the way, as SetUp does.
    write_file(destination / st.name, bytes);
  }
  zip_close(archive);
  return {};
}

// Gives the restore a bare POSIX rename. It replaces an existing file without asking, but a folder
// can only take the place of an empty one, so a leftover folder at the target makes it fail.
Result<void> plain_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error(errno));
  return {};
}

// The members are filled by position, so this order must follow the declaration in RestoreSteps:
// unpack, then rename.
RestoreSteps test_steps() { return {test_unpack, plain_rename}; }

// The profile has three of the four items: "sites" is left out, so every test also covers an item
// that is missing. "mods" is there as something a backup must leave alone.
class BackupTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs with empty
  // paths.
  void SetUp() override {
    auto dir = make_temp_dir();
    ASSERT_TRUE(dir);
    root_ = std::move(*dir);
    profile_ = root_.path() / "profile";
    data_ = root_.path() / "data";
    write_file(profile_ / "saves/slot1/world.sav", "world one");
    write_file(profile_ / "saves/slot1/deep/er/notes.txt", "notes");
    write_file(profile_ / "saves/B.sav", "B");
    write_file(profile_ / "player/player.dat", "player");
    write_file(profile_ / "settings.machine.toml", "mod_off = []\n");
    write_file(profile_ / "mods/some/mod.toml", "not backed up");
  }

  fs::path only_backup() {
    auto files = list_backups(data_);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : fs::path(files[0].file);
  }

  // Kept as a member so that it lasts for the whole test; profile_ and data_ are paths below it.
  TempDir root_;
  fs::path profile_;
  fs::path data_;
};

TEST_F(BackupTest, EntriesComeInItemOrderThenPathOrderWithoutFolders) {
  // Neither the empty folder nor the link may show up in the list of names below. The link points
  // to a real file, so following it would add a "saves/link.sav" entry.
  fs::create_directories(profile_ / "sites/empty");
  fs::create_symlink(profile_ / "player/player.dat", profile_ / "saves/link.sav");
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->parent_path(), data_ / "backups");
  const std::string name = made->filename().string();
  // The stamp has 19 characters, as in "20260101-000000-000": 8 for the date, 6 for the time, 3
  // more digits and 2 hyphens.
  EXPECT_EQ(name.size(), 19 + std::string("-manual.zip").size());
  EXPECT_TRUE(name.ends_with("-manual.zip"));
  // The rename to the final name must leave no partly written sibling behind.
  EXPECT_FALSE(fs::exists(zip_part_path(*made)));

  const auto entries = zip_entries(*made);
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
  }
  // The exact list covers three rules at once: "saves" comes before "player" although the alphabet
  // has it the other way, paths are sorted within an item, and nothing from "mods" is present.
  EXPECT_EQ(names, (std::vector<std::string>{"saves/B.sav", "saves/slot1/deep/er/notes.txt", "saves/slot1/world.sav",
                                             "player/player.dat", "settings.machine.toml"}));
}

// Every local header carries the ZIP64 extra field, so a save file that
// grows past 4 GiB still fits its entry.
TEST_F(BackupTest, EveryEntryIsStartedInZip64Form) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made) << made.error().text();
  const std::string bytes = read_file(*made);
  // Reads two bytes as a little-endian number, so 01 00 gives 1. The casts matter where char is
  // signed: a byte of 0x80 or more would otherwise turn negative and spoil the upper bits.
  const auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
  };
  size_t headers = 0;
  // Finds the local headers by their signature, since libzip's entry list is built from the
  // central directory and doesn't show this field.
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
    // The fixed part of a local header is 30 bytes, with the name length at offset 26 and the
    // extra length at 28; the name follows it, then the extra fields.
    ASSERT_LE(at + 30, bytes.size());
    const size_t name_length = u16(at + 26);
    const size_t extra_length = u16(at + 28);
    const std::string name = bytes.substr(at + 30, name_length);
    // An extra field starts with a two-byte id and a two-byte size, so fewer than 4 bytes can't
    // hold even one. The next check expects the ZIP64 id in the first field.
    ASSERT_GE(extra_length, 4u) << name;
    EXPECT_EQ(u16(at + 30 + name_length), 0x0001u) << name;
    ++headers;
  }
  // Without this count the test would pass if the search found no header at all.
  EXPECT_EQ(headers, zip_entries(*made).size());
}

// Items that don't exist are skipped and don't fail the backup.
TEST_F(BackupTest, AProfileWithOnlyItsSettingsGivesOneEntry) {
  fs::remove_all(profile_ / "saves");
  fs::remove_all(profile_ / "player");
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  const auto entries = zip_entries(*made);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "settings.machine.toml");
}

// An existing folder with nothing to save is not the same as no profile: it gives an archive that
// opens and has no entries.
TEST_F(BackupTest, AnEmptyProfileGivesAValidEmptyZip) {
  fs::remove_all(profile_);
  fs::create_directories(profile_);
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(zip_entries(*made).empty());
}

TEST_F(BackupTest, NoProfileFolderIsRefused) {
  // Three ways of having no profile folder: an empty path, a path that doesn't exist and a path
  // that leads to a regular file.
  for (const fs::path& profile : {fs::path(), root_.path() / "missing", profile_ / "settings.machine.toml"}) {
    auto made = make_backup(profile, data_, "manual");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "There is no Loam Vale profile to back up yet. Start the game once first.");
  }
  // The refusal must come before the first write to the data folder.
  EXPECT_FALSE(fs::exists(data_ / "backups"));
}

TEST_F(BackupTest, ListingTakesOnlyZipNamesNewestFirst) {
  write_file(data_ / "backups/20260101-000000-000-manual.zip", "12345");
  write_file(data_ / "backups/20260102-000000-000-manual.zip", "1");
  // Only the last extension counts, so this name is listed. The next two are not: the match is
  // case-sensitive, and ".part" is an unfinished backup.
  write_file(data_ / "backups/20260102-000000-000-manual.zip.x.zip", "1");
  write_file(data_ / "backups/20260103-000000-000-manual.ZIP", "1");
  write_file(data_ / "backups/20260104-000000-000-manual.part", "1");
  // The listing goes by name alone, so a folder that ends in ".zip" is listed too.
  fs::create_directories(data_ / "backups/folder.zip");
  const auto files = list_backups(data_);
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  // Greatest name first: "f" sorts after the digits, and the longer ".zip.x.zip" name after the
  // ".zip" name it begins with.
  EXPECT_EQ(names, (std::vector<std::string>{"folder.zip", "20260102-000000-000-manual.zip.x.zip",
                                             "20260102-000000-000-manual.zip", "20260101-000000-000-manual.zip"}));
  EXPECT_EQ(files[3].bytes, 5u);
  EXPECT_EQ(files[3].file, (data_ / "backups/20260101-000000-000-manual.zip").string());
  EXPECT_TRUE(list_backups(root_.path() / "nothing").empty());
}

TEST_F(BackupTest, RoundTripRestoresEveryItemAndKeepsABeforeRestoreBackup) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  // Change the profile after the backup.
  write_file(profile_ / "saves/slot1/world.sav", "changed");
  // An item is replaced as a whole and not merged, so this file, which the backup doesn't hold,
  // must be gone after the restore.
  write_file(profile_ / "saves/new.sav", "new");
  fs::remove_all(profile_ / "player");
  write_file(profile_ / "sites/site.dat", "site kept");  // the backup holds no sites
  write_file(profile_ / "settings.machine.toml", "changed");

  auto before = restore_backup(profile_, data_, made->filename().string(), test_steps());
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_TRUE(before->filename().string().ends_with("-before-restore.zip"));
  EXPECT_TRUE(fs::is_regular_file(*before));

  EXPECT_EQ(read_file(profile_ / "saves/slot1/world.sav"), "world one");
  EXPECT_EQ(read_file(profile_ / "saves/slot1/deep/er/notes.txt"), "notes");
  EXPECT_FALSE(fs::exists(profile_ / "saves/new.sav"));
  EXPECT_EQ(read_file(profile_ / "player/player.dat"), "player");
  EXPECT_EQ(read_file(profile_ / "sites/site.dat"), "site kept");
  EXPECT_EQ(read_file(profile_ / "settings.machine.toml"), "mod_off = []\n");
  // A finished restore leaves neither its fresh copies nor the items it moved aside.
  for (const auto& entry : fs::directory_iterator(profile_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".kestrava-new") || name.ends_with(".kestrava-old")) << name;
  }
  // The manual backup and the before-restore one; restoring from a backup doesn't use it up.
  EXPECT_EQ(list_backups(data_).size(), 2u);
}

TEST_F(BackupTest, AFailedSwapOfTheSecondItemLeavesTheFirstRestoredAndPutsTheSecondBack) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  write_file(profile_ / "saves/slot1/world.sav", "changed");
  write_file(profile_ / "player/player.dat", "changed player");
  write_file(profile_ / "settings.machine.toml", "changed");

  RestoreSteps steps = test_steps();
  steps.rename = [this](const fs::path& from, const fs::path& to) -> Result<void> {
    // Fails just the move of the new copy into place, after "player" has been moved aside. Putting
    // the old folder back starts from "player.kestrava-old", which doesn't match, so that rename
    // still works.
    if (from == profile_ / "player.kestrava-new") return fail("Permission denied (os error 13)");
    return plain_rename(from, to);
  };
  auto restored = restore_backup(profile_, data_, made->filename().string(), steps);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(profile_ / "saves/slot1/world.sav"), "world one");
  EXPECT_EQ(read_file(profile_ / "player/player.dat"), "changed player");
  EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-old"));
  EXPECT_TRUE(fs::exists(profile_ / "player.kestrava-new"));  // left for the next restore
  // The settings come after "player" in kProfileItems, so the restore stopped before reaching
  // them.
  EXPECT_EQ(read_file(profile_ / "settings.machine.toml"), "changed");

  // The next restore clears the leftover and finishes the job.
  auto again = restore_backup(profile_, data_, made->filename().string(), test_steps());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(read_file(profile_ / "player/player.dat"), "player");
  EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-new"));
}

// A restore that fails at the second item leaves the first restored, the
// second untouched beside its new copy, and the later items as they were;
// the next restore clears the leftover and finishes.
TEST_F(BackupTest, AFailureAtAnItemLeavesItUntouchedBesideItsNewCopy) {
  struct Case {
    const char* what;
    bool fail_copy;  // else moving the item aside fails
    const char* error_ends;
  };
  const Case cases[] = {
      {"the item cannot be moved aside", false, "Permission denied (os error 13)"},
      {"the copy meets a link", true, " is a link, which is not copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round ends with a complete restore, so this backup holds the fixture's contents again
    // in the second round as well.
    auto made = make_backup(profile_, data_, "manual");
    ASSERT_TRUE(made);
    write_file(profile_ / "saves/slot1/world.sav", "changed");
    write_file(profile_ / "player/player.dat", "changed player");
    write_file(profile_ / "settings.machine.toml", "changed");

    RestoreSteps steps = test_steps();
    if (c.fail_copy) {
      steps.unpack = [](const fs::path& archive, const fs::path& destination) -> Result<void> {
        if (auto done = test_unpack(archive, destination); !done) return done;
        // The link is added to the unpacked files and not to the archive, so unpacking succeeds
        // and the failure comes from copying "player" into the profile. "saves" has no link and is
        // already restored by then.
        fs::create_symlink(destination / "player/player.dat", destination / "player/zz-link.dat");
        return {};
      };
    } else {
      steps.rename = [this](const fs::path& from, const fs::path& to) -> Result<void> {
        // Matches the move aside, which comes after the copy is made; that is why
        // "player.kestrava-new" exists below while "player" still has its changed contents.
        if (from == profile_ / "player") return fail("Permission denied (os error 13)");
        return plain_rename(from, to);
      };
    }
    auto restored = restore_backup(profile_, data_, made->filename().string(), steps);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().text().ends_with(c.error_ends)) << restored.error().text();
    EXPECT_EQ(read_file(profile_ / "saves/slot1/world.sav"), "world one");
    EXPECT_EQ(read_file(profile_ / "player/player.dat"), "changed player");
    EXPECT_TRUE(fs::exists(profile_ / "player.kestrava-new"));
    EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-old"));
    EXPECT_EQ(read_file(profile_ / "settings.machine.toml"), "changed");

    auto again = restore_backup(profile_, data_, made->filename().string(), test_steps());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(read_file(profile_ / "player/player.dat"), "player");
    EXPECT_EQ(read_file(profile_ / "settings.machine.toml"), "mod_off = []\n");
    EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-new"));
    EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-old"));
  }
}

// A copy left by an earlier attempt is removed, not copied over: a save that
// only it holds must not come back with the restore.
TEST_F(BackupTest, ANewCopyLeftByAnEarlierAttemptIsRemovedFirst) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  // This path is also in the backup, so copying over it would hide the leftover; "stale.sav" is
  // not, and would survive such a copy.
  write_file(profile_ / "saves.kestrava-new/slot1/world.sav", "half copied");
  write_file(profile_ / "saves.kestrava-new/stale.sav", "stale");
  auto restored = restore_backup(profile_, data_, made->filename().string(), test_steps());
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_FALSE(fs::exists(profile_ / "saves/stale.sav"));
  EXPECT_EQ(read_file(profile_ / "saves/slot1/world.sav"), "world one");
  EXPECT_FALSE(fs::exists(profile_ / "saves.kestrava-new"));
}

TEST_F(BackupTest, AnItemACrashLeftMovedAsideIsPutBackAndNeverRemoved) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  write_file(profile_ / "saves/slot1/world.sav", "played on");
  write_file(profile_ / "player/player.dat", "changed player");
  // A restore killed just after moving "player" aside: its copy is half made
  // and the player's own folder exists only as the moved-aside one.
  fs::rename(profile_ / "player", profile_ / "player.kestrava-old");
  // "player" itself is now missing, so the moved-aside folder has the sole full copy and this
  // cut-off one must not take its place.
  write_file(profile_ / "player.kestrava-new/player.dat", "pla");
  // One killed after moving the new saves in, before removing the old ones.
  write_file(profile_ / "saves.kestrava-old/B.sav", "old B");

  auto backup = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(backup) << backup.error().text();
  // With "player" missing, the moved-aside folder is put back before the backup reads the profile.
  EXPECT_EQ(read_file(profile_ / "player/player.dat"), "changed player");
  EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-old"));
  // "saves" exists, so here the moved-aside folder is only a leftover and goes away, and the
  // current saves stay as they are.
  EXPECT_FALSE(fs::exists(profile_ / "saves.kestrava-old"));
  EXPECT_EQ(read_file(profile_ / "saves/slot1/world.sav"), "played on");

  // The same state again, this time met by a restore. It has to put "player" back before it makes
  // its own backup, or that backup would lack the player.
  fs::rename(profile_ / "player", profile_ / "player.kestrava-old");
  auto before = restore_backup(profile_, data_, made->filename().string(), test_steps());
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(read_file(profile_ / "player/player.dat"), "player");
  EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-old"));
  EXPECT_FALSE(fs::exists(profile_ / "player.kestrava-new"));
  // The state before this restore, player included, is in its own backup.
  std::vector<std::string> names;
  for (const auto& entry : zip_entries(*before)) names.push_back(entry.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "player/player.dat"), names.end());
}

TEST_F(BackupTest, RestoreRefusesNamesThatAreNotOneFileOfTheBackups) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  write_file(data_ / "elsewhere.zip", "x");
  // "elsewhere.zip" exists in the data folder, so the "../" name can't be refused merely as
  // missing. The full path matters because joining a folder with an absolute path yields the
  // absolute path, here a real backup. The backslash and "C:" names contain no separator on POSIX
  // and need a check of their own.
  const std::string names[] = {"",  ".", "..", "../elsewhere.zip", "backups/" + made->filename().string(),
                               made->string(), "..\\elsewhere.zip", "missing.zip", "C:" + made->filename().string()};
  for (const auto& name : names) {
    auto restored = restore_backup(profile_, data_, name, test_steps());
    ASSERT_FALSE(restored) << name;
    EXPECT_EQ(restored.error().text(), "That backup is no longer there.") << name;
  }
  EXPECT_EQ(list_backups(data_).size(), 1u);  // no before-restore backup was made
}

TEST_F(BackupTest, AnUnpackFailureChangesNothing) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  write_file(profile_ / "player/player.dat", "changed");
  RestoreSteps steps = test_steps();
  steps.unpack = [](const fs::path&, const fs::path&) -> Result<void> { return fail("That download is damaged."); };
  auto restored = restore_backup(profile_, data_, made->filename().string(), steps);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), "That download is damaged.");
  EXPECT_EQ(read_file(profile_ / "player/player.dat"), "changed");
  // Still one file: unpacking comes before the before-restore backup, so an archive that can't be
  // read adds no backup.
  EXPECT_EQ(list_backups(data_).size(), 1u);
}

// Leaves out the steps argument, so the default unpacker and rename are used, and the writer and
// the real reader are tested together.
TEST_F(BackupTest, TheRealUnpackerReadsBackWhatABackupWrote) {
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  write_file(profile_ / "saves/slot1/world.sav", "changed");
  auto before = restore_backup(profile_, data_, made->filename().string());
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(read_file(profile_ / "saves/slot1/world.sav"), "world one");
}

// A backup that is bigger than the unpacking may write (the free disk space
// in use; a small bound here) is refused in words about backups, before the
// profile changes; within the bound it restores.
TEST_F(BackupTest, TheRestoreBoundSpeaksOfBackupsAndChangesNothing) {
  // The repeated bytes compress to very little, so a bound that looked at the size of the ZIP file
  // would let this backup through.
  write_file(profile_ / "saves/big.sav", std::string(3000, 'x'));
  auto made = make_backup(profile_, data_, "manual");
  ASSERT_TRUE(made);
  // Counts unpacked bytes: saves 9 + 5 + 1 + 3000 = 3015, player 6 and settings 13, together 3034.
  // The cases below therefore try 3033, which is refused, and 3034, which just fits.
  const uint64_t bytes = size_of_path(profile_ / "saves") + size_of_path(profile_ / "player") +
                         size_of_path(profile_ / "settings.machine.toml");
  write_file(profile_ / "saves/big.sav", "changed");
  const struct {
    uint64_t max_bytes;
    const char* error;
  } cases[] = {
      {bytes - 1, "Stopped: this backup unpacks to more than the disk has free."},
      {bytes, nullptr},
  };
  // The refused case has to run first, as it expects "changed" still in place, which the
  // successful one overwrites.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_bytes);
    auto restored = restore_backup(profile_, data_, made->filename().string(),
                                   default_restore_steps(backup_unpack_limits(c.max_bytes)));
    if (c.error) {
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().text(), c.error);
      EXPECT_EQ(read_file(profile_ / "saves/big.sav"), "changed");
    } else {
      ASSERT_TRUE(restored) << restored.error().text();
      EXPECT_EQ(read_file(profile_ / "saves/big.sav"), std::string(3000, 'x'));
    }
  }
}

// The unpacker's other guards hold for backups as for downloads.
TEST_F(BackupTest, TheRestoreStillRefusesSlipsAndLinks) {
  // No make_backup runs in this test, so nothing else has made the folder.
  fs::create_directories(data_ / "backups");
  // The first name climbs two levels from "saves" and so ends one level above the destination. The
  // second has the Unix mode of a symbolic link, with the link's target as its contents.
  const struct {
    const char* name;
    std::vector<testing::ZipItem> items;
    const char* error;
  } cases[] = {
      {"slip.zip", {{"saves/../../escape.txt", "x"}},
       "Stopped: this ZIP tries to write outside its own folder (saves/../../escape.txt)."},
      {"link.zip", {{"saves/link", "/etc/passwd", 0120777}}, "Stopped: this ZIP holds links, which mods don't need."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::write_zip(data_ / "backups" / c.name, c.items));
    // The bound of 1 MiB is far above these few bytes, so the size limit can't be what refuses
    // them.
    auto restored = restore_backup(profile_, data_, c.name, default_restore_steps(backup_unpack_limits(1 << 20)));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().text(), c.error);
    EXPECT_EQ(read_file(profile_ / "saves/B.sav"), "B");
  }
}

}  // namespace
}  // namespace kestrava
