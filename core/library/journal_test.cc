#include "core/library/journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "core/base/fileops.h"
#include "tests/support/test_files.h"

namespace kestrava {
namespace {

using testing_files::read_file;
using testing_files::write_file;

// Every file below root as {relative path: bytes}; folders as "/".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    out[rel] = it->is_directory() ? "/" : read_file(it->path());
  }
  return out;
}

// A data folder, a profile, and a temporary folder of the test's own as the
// system's (TMPDIR), so the cleaner looks only at folders made here.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_temp_dir();
    ASSERT_TRUE(made);
    root_ = std::move(*made);
    data_ = root_.path() / "data";
    profile_ = root_.path() / "profile";
    tmp_ = root_.path() / "tmp";
    fs::create_directories(tmp_);
    fs::create_directories(profile_);
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // An install killed at some step: what it recorded, and the disk as the
  // kill left it.
  InstallRecord install(bool staged) {
    return InstallRecord{profile_ / "kestrava-new-20261231-101010-123", staged, profile_ / "mods" / "alpha",
                         {{profile_ / "mods" / "alpha", data_ / "replaced" / "20261231-101010-120-alpha"},
                          {profile_ / "kestrava-off" / "alpha", data_ / "replaced" / "20261231-101010-121-alpha"}}};
  }

  // Writes the record as a killed process would have left it.
  template <class Record>
  void leave(const Record& record) {
    auto journal = Journal::begin(data_);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->record(record));
    // Keep the record: copy it aside before the value removes it.
    for (const auto& entry : fs::directory_iterator(data_ / "journal")) {
      if (entry.path().extension() == ".json") fs::copy_file(entry.path(), data_ / "kept.json");
    }
  }
  void restore_left_record() {
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename() == "kept.json") fs::rename(entry.path(), data_ / "journal" / "20261231-1-1-x.json");
    }
  }
  std::vector<std::string> records() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_ / "journal"))
      if (entry.path().filename() != "lock") names.push_back(entry.path().filename());
    return names;
  }

  TempDir root_;
  fs::path data_, profile_, tmp_;
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(JournalTest, AJournalRemovesItsRecordWhenTheCommandEnds) {
  {
    auto journal = Journal::begin(data_);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->record(install(false)));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_TRUE(records()[0].ends_with("-install.json"));
    ASSERT_TRUE(journal->record(install(true)));  // rewritten in place
    ASSERT_EQ(records().size(), 1u);
  }
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(Journal::begin(data_)->record(RestoreRecord{fs::path("/p\xff")}));
}

TEST_F(JournalTest, InterruptedInstallsLeaveTheOldCopyOrTheNewOne) {
  const struct {
    const char* name;
    bool staged;
    bool staging_left;  // the final move had not happened
    int moved_aside;    // how many existing copies had gone to "replaced"
    bool partial_copy;  // a move to another disk had begun copying the new one
    std::map<std::string, std::string> profile_after;
  } cases[] = {
      {"killed while staging", false, true, 0, false,
       {{"mods", "/"}, {"mods/alpha", "/"}, {"mods/alpha/mod.toml", "old"}, {"kestrava-off", "/"},
        {"kestrava-off/alpha", "/"}, {"kestrava-off/alpha/mod.toml", "off"}}},
      {"killed after the first copy went aside", true, true, 1, false,
       {{"mods", "/"}, {"mods/alpha", "/"}, {"mods/alpha/mod.toml", "old"}, {"kestrava-off", "/"},
        {"kestrava-off/alpha", "/"}, {"kestrava-off/alpha/mod.toml", "off"}}},
      {"killed before the new copy moved in", true, true, 2, false,
       {{"mods", "/"}, {"mods/alpha", "/"}, {"mods/alpha/mod.toml", "old"}, {"kestrava-off", "/"},
        {"kestrava-off/alpha", "/"}, {"kestrava-off/alpha/mod.toml", "off"}}},
      {"killed while the new copy was copied in", true, true, 2, true,
       {{"mods", "/"}, {"mods/alpha", "/"}, {"mods/alpha/mod.toml", "old"}, {"kestrava-off", "/"},
        {"kestrava-off/alpha", "/"}, {"kestrava-off/alpha/mod.toml", "off"}}},
      {"killed after the new copy moved in", true, false, 2, false,
       {{"mods", "/"}, {"mods/alpha", "/"}, {"mods/alpha/mod.toml", "new"}, {"kestrava-off", "/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(profile_);
    const InstallRecord record = install(c.staged);
    leave(record);
    write_file(record.aside[0].from / "mod.toml", "old");
    write_file(record.aside[1].from / "mod.toml", "off");
    write_file(record.staging / "mod.toml", "new");
    for (int i = 0; i < c.moved_aside; ++i) {
      ASSERT_TRUE(move_path(record.aside[i].from, record.aside[i].to));
    }
    if (!c.staging_left) {
      ASSERT_TRUE(move_path(record.staging, record.destination));
    }
    if (c.partial_copy) write_file(record.destination / "cut.dat", "half");
    restore_left_record();

    recover_interrupted_work(data_);
    EXPECT_EQ(tree(profile_), c.profile_after);
    EXPECT_TRUE(records().empty());
    // After a finished install the copies it replaced stay in "replaced".
    EXPECT_EQ(tree(data_ / "replaced").size(), c.staging_left ? 0u : 4u);
  }
}

TEST_F(JournalTest, InterruptedRestoresLeaveEveryItemWhole) {
  leave(RestoreRecord{profile_});
  restore_left_record();
  // saves: killed between moving it aside and moving its copy in.
  write_file(profile_ / "saves.kestrava-old" / "a.sav", "old save");
  write_file(profile_ / "saves.kestrava-new" / "a.sav", "new save");
  // player: its copy was in place, the old one not yet removed.
  write_file(profile_ / "player" / "p.dat", "new player");
  write_file(profile_ / "player.kestrava-old" / "p.dat", "old player");
  // sites: killed while copying.
  write_file(profile_ / "sites" / "s.toml", "old sites");
  write_file(profile_ / "sites.kestrava-new" / "s.to", "cut");
  write_file(profile_ / "settings.machine.toml", "old settings");
  // A backup cut off while written, write siblings of ours.
  write_file(data_ / "backups" / "20261231-101010-123-before-restore.part", "PK");
  write_file(data_ / "backups" / "20261231-101010-000-manual.zip", "PK whole");
  write_file(data_ / "sets.kestrava-tmp-Ab12Cd", "{");
  write_file(data_ / "sets.json", "{}");

  recover_interrupted_work(data_);
  EXPECT_EQ(tree(profile_), (std::map<std::string, std::string>{{"saves", "/"},
                                                                {"saves/a.sav", "old save"},
                                                                {"player", "/"},
                                                                {"player/p.dat", "new player"},
                                                                {"sites", "/"},
                                                                {"sites/s.toml", "old sites"},
                                                                {"settings.machine.toml", "old settings"}}));
  EXPECT_EQ(tree(data_ / "backups"),
            (std::map<std::string, std::string>{{"20261231-101010-000-manual.zip", "PK whole"}}));
  EXPECT_FALSE(fs::exists(data_ / "sets.kestrava-tmp-Ab12Cd"));
  EXPECT_EQ(read_file(data_ / "sets.json"), "{}");
  EXPECT_TRUE(records().empty());
}

TEST_F(JournalTest, WhatAnotherInstanceStillUsesIsLeftAlone) {
  leave(RestoreRecord{profile_});
  restore_left_record();
  write_file(profile_ / "saves.kestrava-old" / "a.sav", "old save");
  write_file(data_ / "backups" / "x.part", "PK");
  write_file(data_ / "sets.kestrava-tmp-Ab12Cd", "{");
  auto live_temp = make_temp_dir();  // another instance's, locked while it lives
  ASSERT_TRUE(live_temp);
  write_file(tmp_ / "kestrava-Zz9Yy8" / "left.txt", "from a killed run");
  write_file(tmp_ / "kestrava-opener-x" / "f", "not a name of ours");
  {
    auto busy = hold_activity(data_);  // another instance is mid-install
    ASSERT_TRUE(busy);
    auto writing = lock_for_update(data_ / "sets.json");  // and mid-write of sets.json
    ASSERT_TRUE(writing);
    recover_interrupted_work(data_);
  }
  EXPECT_TRUE(fs::exists(profile_ / "saves.kestrava-old" / "a.sav"));
  EXPECT_TRUE(fs::exists(data_ / "backups" / "x.part"));
  EXPECT_TRUE(fs::exists(data_ / "sets.kestrava-tmp-Ab12Cd"));
  EXPECT_EQ(records().size(), 1u);
  EXPECT_TRUE(fs::exists(live_temp->path()));
  EXPECT_FALSE(fs::exists(tmp_ / "kestrava-Zz9Yy8"));
  EXPECT_TRUE(fs::exists(tmp_ / "kestrava-opener-x"));
  // Once the other instance is done, the next start mends it all.
  recover_interrupted_work(data_);
  EXPECT_TRUE(fs::exists(profile_ / "saves" / "a.sav"));
  EXPECT_FALSE(fs::exists(data_ / "backups" / "x.part"));
  EXPECT_FALSE(fs::exists(data_ / "sets.kestrava-tmp-Ab12Cd"));
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(fs::exists(live_temp->path()));
}

TEST_F(JournalTest, RecordsThatCannotBeReadOrMendedStay) {
  write_file(data_ / "journal" / "1-damaged.json", "{\"command\": ");
  write_file(data_ / "journal" / "2-other.json", "{\"command\": \"uninstall\"}");
  // Not a staging folder of ours: never removed on a record's word.
  write_file(data_ / "journal" / "3-install.json",
             "{\"command\": \"install_opened\", \"staging\": \"" + profile_.string() +
                 "\", \"staged\": false, \"destination\": \"x\", \"aside\": []}");
  write_file(profile_ / "saves" / "a.sav", "kept");
  recover_interrupted_work(data_);
  EXPECT_EQ(records().size(), 3u);
  EXPECT_EQ(read_file(profile_ / "saves" / "a.sav"), "kept");
}

TEST_F(JournalTest, RecoveryMakesNothingInADataFolderWithoutAJournal) {
  fs::create_directories(data_);
  recover_interrupted_work(data_);
  EXPECT_TRUE(tree(data_).empty());
}

}  // namespace
}  // namespace kestrava
