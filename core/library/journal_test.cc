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
    game_ = root_.path() / "game";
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
    InstallRecord record{profile_ / "kestrava-new-20261231-101010-123", staged, profile_ / "mods" / "alpha", {}};
    for (const auto& [from, to] : {std::pair{profile_ / "mods" / "alpha", data_ / "replaced" / "20261231-101010-120-alpha"},
                                   std::pair{profile_ / "kestrava-off" / "alpha", data_ / "replaced" / "20261231-101010-121-alpha"}})
      record.aside.push_back({from, to, partial_path(to), partial_path(from)});
    record.partial = partial_path(record.destination);
    return record;
  }
  // What recovery may change: this game folder and profile.
  ManagedFolders managed() const { return {game_, {profile_}}; }
  void recover() {
    recover_interrupted_work(data_, [this] { return managed(); });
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
  fs::path data_, profile_, tmp_, game_;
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
}

TEST_F(JournalTest, PathsThatAreNotUtf8AreRecordedByteForByte) {
  const fs::path odd = profile_ / "kestrava-off" / "\xff\x80old";
  InstallRecord record = install(true);
  record.aside = {{odd, data_ / "replaced" / "20261231-101010-120-old", partial_path(data_ / "replaced" / "20261231-101010-120-old"),
                   partial_path(odd)}};
  leave(record);
  const std::string text = read_file(data_ / "kept.json");
  EXPECT_NE(text.find("\"from\":{\"hex\":\""), std::string::npos) << text;
  // Put back under its own bytes.
  write_file(record.aside[0].to / "mod.toml", "old");
  write_file(record.staging / "mod.toml", "new");
  restore_left_record();
  recover();
  EXPECT_EQ(read_file(odd / "mod.toml"), "old");
  EXPECT_TRUE(records().empty());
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
    if (c.partial_copy) write_file(record.partial / "cut.dat", "half");
    restore_left_record();

    recover();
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

  recover();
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
    recover();
  }
  EXPECT_TRUE(fs::exists(profile_ / "saves.kestrava-old" / "a.sav"));
  EXPECT_TRUE(fs::exists(data_ / "backups" / "x.part"));
  EXPECT_TRUE(fs::exists(data_ / "sets.kestrava-tmp-Ab12Cd"));
  EXPECT_EQ(records().size(), 1u);
  EXPECT_TRUE(fs::exists(live_temp->path()));
  EXPECT_FALSE(fs::exists(tmp_ / "kestrava-Zz9Yy8"));
  EXPECT_TRUE(fs::exists(tmp_ / "kestrava-opener-x"));
  // Once the other instance is done, the next start mends it all.
  recover();
  EXPECT_TRUE(fs::exists(profile_ / "saves" / "a.sav"));
  EXPECT_FALSE(fs::exists(data_ / "backups" / "x.part"));
  EXPECT_FALSE(fs::exists(data_ / "sets.kestrava-tmp-Ab12Cd"));
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(fs::exists(live_temp->path()));
}

// Writes the program makes outside its data folder, killed midway: their
// siblings go wherever such a write happens, and nowhere else.
TEST_F(JournalTest, WriteSiblingsInTheGamesFoldersGoWhenTheirWriteIsDead) {
  const fs::path game_dir = root_.path() / "game";
  const fs::path other_profile = root_.path() / "profile2";
  const Game game{game_dir, profile_, {}, {other_profile, profile_}};
  const std::vector<fs::path> swept = {
      profile_ / "settings.machine.kestrava-tmp-Ab12Cd",
      profile_ / "settings.machine.toml.kestrava-tmp-Ab12Cd",  // of the kept copy of the settings
      other_profile / "settings.machine.kestrava-tmp-Zz99Yy",
      game_dir / "version.kestrava-tmp-Ab12Cd",
      game_dir / "mods" / "Tools" / "mod.kestrava-tmp-Ab12Cd",
      game_dir / "mods" / "_Off" / "mod.kestrava-tmp-Ab12Cd",
  };
  const std::vector<fs::path> kept = {
      profile_ / "settings.machine.toml",
      game_dir / "version.dll",
      game_dir / "mods" / "Tools" / "mod.toml",
      game_dir / "mods" / "Tools" / "data" / "mod.kestrava-tmp-Ab12Cd",  // not beside a file we write
      game_dir / "mods" / "Tools" / "readme.kestrava-tmp-Ab12Cd",
      game_dir / "mods" / "mod.kestrava-tmp-Ab12Cd",
      profile_ / "mods" / "alpha" / "mod.kestrava-tmp-Ab12Cd",  // a user mod: never written in place
      game_dir / "loamvale.kestrava-tmp-Ab12Cd",
  };
  for (const auto& path : swept) write_file(path, "cut");
  for (const auto& path : kept) write_file(path, "kept");
  // A write under way in another instance keeps its sibling locked.
  std::string live = (game_dir / "mods" / "Tools" / "mod.kestrava-tmp-XXXXXX").native();
  const auto writing = platform::write_new_file_synced(live, "being written");
  ASSERT_TRUE(writing);

  remove_abandoned_game_writes(game);
  for (const auto& path : swept) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_EQ(read_file(path), "kept") << path;
  EXPECT_EQ(read_file(fs::path(live)), "being written");
  // A game without a folder or profiles is a record to sweep too.
  remove_abandoned_game_writes(Game{});
}

TEST_F(JournalTest, RecordsThatCannotBeReadOrMendedStay) {
  write_file(data_ / "journal" / "1-damaged.json", "{\"command\": ");
  write_file(data_ / "journal" / "2-other.json", "{\"command\": \"uninstall\"}");
  // Not a staging folder of ours: never removed on a record's word.
  write_file(data_ / "journal" / "3-install.json",
             "{\"command\": \"install_opened\", \"staging\": \"" + profile_.string() +
                 "\", \"staged\": false, \"destination\": \"x\", \"aside\": []}");
  write_file(profile_ / "saves" / "a.sav", "kept");
  recover();
  EXPECT_EQ(records().size(), 3u);
  EXPECT_EQ(read_file(profile_ / "saves" / "a.sav"), "kept");
}

// A record is outside input: one of the wrong shape is left alone, and the
// recovery goes on to the next one instead of stopping the start.
TEST_F(JournalTest, RecordsOfTheWrongShapeStayAndRecoveryGoesOn) {
  const char* records_left[] = {
      "{\"command\": 5}",      "{\"command\": null}", "{\"command\": [\"backup_restore\"]}",
      "{\"command\": {}}",     "{\"profile\": 1}",    "[\"backup_restore\"]",
      "\"backup_restore\"",
  };
  for (const char* text : records_left) {
    SCOPED_TRACE(text);
    fs::remove_all(data_);
    fs::remove_all(profile_);
    leave(RestoreRecord{profile_});
    restore_left_record();
    // Sorted first, so a throw would stop before the restore is mended.
    write_file(data_ / "journal" / "0-odd.json", text);
    write_file(profile_ / "saves.kestrava-old" / "a.sav", "old save");

    EXPECT_NO_THROW(recover());
    EXPECT_EQ(records(), std::vector<std::string>{"0-odd.json"});
    EXPECT_EQ(read_file(data_ / "journal" / "0-odd.json"), text);
    EXPECT_EQ(read_file(profile_ / "saves" / "a.sav"), "old save");
  }
}

TEST_F(JournalTest, RecoveryMakesNothingInADataFolderWithoutAJournal) {
  fs::create_directories(data_);
  recover_interrupted_work(data_);
  EXPECT_TRUE(tree(data_).empty());
}

// Moves across file systems, killed at each step: what the disk holds then
// (as the copying move leaves it), and what one start must make of it.
TEST_F(JournalTest, InterruptedCopyingInstallsLeaveWholeCopiesOnly) {
  struct Disk {
    int aside_whole = 0;     // moves aside whose copy reached its name in "replaced"
    bool first_source_rest = false;  // of the last of those, part of the source is left
    bool cut_aside = false;  // the next move aside had begun its partial copy
    bool placing = false;    // recorded: the new copy is being copied into place
    bool cut_new = false;    // its partial copy at the destination
    bool new_whole = false;  // the new copy reached the destination's name
    bool staging_rest = false;
  };
  const struct {
    const char* name;
    Disk disk;
    const char* in_place;  // the copy at the destination afterwards
    size_t kept;           // whole copies in "replaced" afterwards
  } cases[] = {
      {"killed while the old copy was copied aside", {0, false, true}, "old", 0},
      {"killed while the old copy was removed after its copy", {1, true}, "old", 0},
      {"killed while the second copy was copied aside", {1, false, true}, "old", 0},
      {"killed while the new copy was copied into place", {2, false, false, true, true}, "old", 0},
      {"killed while the staging copy was removed", {2, false, false, true, false, true, true}, "new", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(profile_);
    InstallRecord record = install(true);
    record.placing = c.disk.placing;
    // Every move aside had to copy: recorded before each copy began.
    const int begun = c.disk.aside_whole + (c.disk.cut_aside ? 1 : 0);
    for (int i = 0; i < begun; ++i) record.aside[i].copying = true;
    leave(record);
    write_file(record.aside[0].from / "mod.toml", "old");
    write_file(record.aside[0].from / "data.bin", std::string(20000, 'o'));
    write_file(record.aside[1].from / "mod.toml", "off");
    write_file(record.staging / "mod.toml", "new");
    for (int i = 0; i < c.disk.aside_whole; ++i) {
      ASSERT_TRUE(copy_tree(record.aside[i].from, record.aside[i].to));
      if (i + 1 < c.disk.aside_whole || !c.disk.first_source_rest) fs::remove_all(record.aside[i].from);
      else fs::remove(record.aside[i].from / "mod.toml");  // cut off while removed
    }
    if (c.disk.cut_aside) write_file(record.aside[c.disk.aside_whole].partial / "mod.toml", "");
    if (c.disk.cut_new) write_file(record.partial / "mod.toml", "");
    if (c.disk.new_whole) {
      ASSERT_TRUE(copy_tree(record.staging, record.destination));
    }
    if (c.disk.staging_rest) fs::remove(record.staging / "mod.toml");
    restore_left_record();

    recover();
    EXPECT_EQ(read_file(record.destination / "mod.toml"), c.in_place);
    if (std::string_view(c.in_place) == "old") {
      EXPECT_EQ(tree(record.destination).size(), 2u);  // whole: mod.toml and data.bin
      EXPECT_EQ(read_file(profile_ / "kestrava-off" / "alpha" / "mod.toml"), "off");
    }
    EXPECT_FALSE(fs::exists(record.staging));
    EXPECT_FALSE(fs::exists(record.partial));
    size_t kept = 0;
    if (fs::exists(data_ / "replaced")) {
      for (const auto& entry : fs::directory_iterator(data_ / "replaced")) {
        EXPECT_FALSE(is_partial_path(entry.path())) << entry.path();
        ++kept;
      }
    }
    EXPECT_EQ(kept, c.kept);
    if (c.kept) {
      EXPECT_EQ(tree(record.aside[0].to).size(), 2u);
    }
    EXPECT_TRUE(records().empty());
  }
}

// Killed while putting the copies back across file systems (each copy back
// recorded first): the copy that reached its place is kept, a cut one goes.
TEST_F(JournalTest, AnInterruptedPutBackIsFinished) {
  for (const bool back_whole : {false, true}) {
    SCOPED_TRACE(back_whole ? "copy back whole, its source partly removed" : "copy back cut");
    fs::remove_all(data_);
    fs::remove_all(profile_);
    InstallRecord record = install(true);
    for (auto& move : record.aside) move.copying = true;
    record.aside[1].returning = true;
    leave(record);
    write_file(record.staging / "mod.toml", "new");
    write_file(record.aside[0].to / "mod.toml", "old");
    write_file(record.aside[0].to / "data.bin", "old data");
    write_file(record.aside[1].to / "mod.toml", "off");
    if (back_whole) {
      ASSERT_TRUE(copy_tree(record.aside[1].to, record.aside[1].from));
      fs::remove(record.aside[1].to / "mod.toml");
    } else {
      write_file(record.aside[1].back / "mod.toml", "");
    }
    restore_left_record();
    recover();
    EXPECT_EQ(tree(profile_), (std::map<std::string, std::string>{{"mods", "/"},
                                                                  {"mods/alpha", "/"},
                                                                  {"mods/alpha/mod.toml", "old"},
                                                                  {"mods/alpha/data.bin", "old data"},
                                                                  {"kestrava-off", "/"},
                                                                  {"kestrava-off/alpha", "/"},
                                                                  {"kestrava-off/alpha/mod.toml", "off"}}));
    EXPECT_TRUE(tree(data_ / "replaced").empty());
    EXPECT_TRUE(records().empty());
  }
}

// A copy moved aside by a rename leaves nothing to settle: whatever has
// since taken its place is not taken for a half-removed source, and the
// copy stays whole in "replaced".
TEST_F(JournalTest, ARenamedCopysPlaceTakenSinceIsLeftAlone) {
  InstallRecord record = install(true);
  record.aside.resize(1);
  leave(record);
  write_file(record.staging / "mod.toml", "new");
  write_file(record.aside[0].to / "mod.toml", "old");
  write_file(record.aside[0].from / "mod.toml", "someone else's");
  restore_left_record();
  recover();
  EXPECT_EQ(read_file(record.aside[0].from / "mod.toml"), "someone else's");
  EXPECT_EQ(read_file(record.aside[0].to / "mod.toml"), "old");
  EXPECT_FALSE(fs::exists(record.staging));
}

// Records the previous release wrote (no partial names) read as before:
// a partial copy at the destination goes unless it is the old copy.
TEST_F(JournalTest, RecordsOfThePreviousReleaseReadTheSame) {
  const fs::path from = profile_ / "mods" / "alpha";
  const fs::path to = data_ / "replaced" / "20261231-101010-120-alpha";
  const std::string text = "{\"command\":\"install_opened\",\"staging\":\"" + (profile_ / "kestrava-new-1").string() +
                           "\",\"staged\":true,\"destination\":\"" + from.string() + "\",\"aside\":[{\"from\":\"" +
                           from.string() + "\",\"to\":\"" + to.string() + "\"}]}";
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "killed while the new copy was copied in" : "killed before the old copy went aside");
    fs::remove_all(data_);
    fs::remove_all(profile_);
    write_file(data_ / "journal" / "20261231-1-1-install.json", text);
    write_file(profile_ / "kestrava-new-1" / "mod.toml", "new");
    write_file((moved ? to : from) / "mod.toml", "old");
    if (moved) write_file(from / "cut.dat", "half");
    recover();
    EXPECT_EQ(tree(from), (std::map<std::string, std::string>{{"mod.toml", "old"}}));
    EXPECT_FALSE(fs::exists(profile_ / "kestrava-new-1"));
    EXPECT_TRUE(records().empty());
  }
}

// Uninstall and loader_remove across file systems: the mod whole in the
// game or whole in "removed", never half in both, after one start.
TEST_F(JournalTest, InterruptedCopyingRemovalsEndWholeInOnePlace) {
  const fs::path mod = game_ / "mods" / "tools";
  const fs::path removed = data_ / "removed" / "20261231-101010-120-tools";
  const fs::path dll = game_ / "version.dll";
  const fs::path removed_dll = data_ / "removed" / "20261231-101010-121-version.dll";
  const struct {
    const char* name;
    MoveRecord record;
    bool copy_whole;  // else cut off while copying
    bool in_game;     // where the whole thing is afterwards
  } cases[] = {
      {"uninstall cut off while copying", {"uninstall", mod, removed, partial_path(removed)}, false, true},
      {"uninstall cut off while removing the source", {"uninstall", mod, removed, partial_path(removed)}, true, false},
      {"loader_remove cut off while copying", {"loader_remove", dll, removed_dll, partial_path(removed_dll)}, false, true},
      {"loader_remove cut off after the copy", {"loader_remove", dll, removed_dll, partial_path(removed_dll)}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(game_);
    leave(c.record);
    const bool folder = c.record.command == "uninstall";
    const fs::path file = folder ? c.record.from / "a.bin" : c.record.from;
    write_file(file, std::string(20000, 'a'));
    if (folder) write_file(c.record.from / "b.bin", std::string(20000, 'b'));
    if (c.copy_whole) {
      fs::create_directories(c.record.to.parent_path());
      ASSERT_TRUE(copy_tree(c.record.from, c.record.to));
      if (folder) fs::remove(file);  // cut off while removed
    } else {
      write_file(folder ? c.record.partial / "a.bin" : c.record.partial, "cut");
    }
    restore_left_record();
    recover();
    const fs::path whole = c.in_game ? c.record.from : c.record.to;
    const fs::path other = c.in_game ? c.record.to : c.record.from;
    EXPECT_EQ(folder ? tree(whole).size() : size_t{1}, folder ? 2u : 1u);
    EXPECT_EQ(read_file(folder ? whole / "a.bin" : whole), std::string(20000, 'a'));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(c.record.partial));
    EXPECT_TRUE(records().empty());
  }
}

// Damaged or foreign records: none may touch anything outside the folders
// and names the program makes. Each stays, untouched, for the user to see.
TEST_F(JournalTest, RecordsNamingForeignPathsTouchNothing) {
  const fs::path home = root_.path() / "home";
  const auto quoted = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  const std::string data = data_.string();
  const fs::path mods = profile_ / "mods";
  const auto install_text = [&](const fs::path& staging, const fs::path& destination, const std::string& aside,
                                bool staged) {
    return "{\"command\":\"install_opened\",\"staging\":" + quoted(staging) + ",\"staged\":" +
           (staged ? "true" : "false") + ",\"destination\":" + quoted(destination) + ",\"aside\":[" + aside + "]}";
  };
  const auto move_text = [&](const char* command, const fs::path& from, const fs::path& to) {
    return std::string("{\"command\":\"") + command + "\",\"from\":" + quoted(from) + ",\"to\":" + quoted(to) +
           ",\"partial\":" + quoted(partial_path(to)) + "}";
  };
  const fs::path replaced = data_ / "replaced" / "20261231-101010-120-alpha";
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"destination outside the game", install_text(profile_ / "kestrava-new-1", home / "Documents", "", true)},
      {"destination a managed folder itself", install_text(profile_ / "kestrava-new-1", profile_ / "mods", "", true)},
      {"staging folder not beside the destination's folder", install_text(home / "kestrava-new-keep", mods / "alpha", "", false)},
      {"staging folder not named as ours", install_text(profile_ / "saves", mods / "alpha", "", false)},
      {"destination climbing out", install_text(profile_ / "kestrava-new-1", mods / ".." / ".." / "home" / "Documents", "", true)},
      {"aside from outside", install_text(profile_ / "kestrava-new-1", mods / "alpha",
                                          "{\"from\":" + quoted(home / "Documents" / "important.txt") + ",\"to\":" +
                                              quoted(replaced) + "}", true)},
      {"aside to outside \"replaced\"", install_text(profile_ / "kestrava-new-1", mods / "alpha",
                                                     "{\"from\":" + quoted(mods / "alpha") + ",\"to\":" +
                                                         quoted(home / "Documents" / "x") + "}", true)},
      {"restore of a folder that is no profile", "{\"command\":\"backup_restore\",\"profile\":" + quoted(home) + "}"},
      {"uninstall from outside", move_text("uninstall", home / "Documents", data_ / "removed" / "1-Documents")},
      {"uninstall into the home folder", move_text("uninstall", mods / "alpha", home / "Documents")},
      {"loader_remove of another file", move_text("loader_remove", home / "Documents" / "important.txt", data_ / "removed" / "1-v")},
      {"a partial name that is not ours", "{\"command\":\"uninstall\",\"from\":" + quoted(home / "Documents") + ",\"to\":" +
                                               quoted(data_ / "removed" / "1-x") + ",\"partial\":" + quoted(home) + "}"},
      {"a path with a NUL byte", "{\"command\":\"backup_restore\",\"profile\":\"" + profile_.string() + "\\u0000x\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(home);
    // What a foreign record would destroy: HOME's own files, and what a
    // restore or install record would act on there.
    write_file(home / "Documents" / "important.txt", "mine");
    write_file(home / "kestrava-new-keep" / "notes.txt", "mine too");
    write_file(home / "player.kestrava-old" / "p.dat", "not ours");
    write_file(home / "saves.kestrava-old" / "s.sav", "not ours");
    write_file(profile_ / "kestrava-new-1" / "mod.toml", "a staging folder of ours");
    write_file(data_ / "journal" / "20261231-1-1-x.json", c.record);
    const auto before = tree(home);
    recover();
    EXPECT_EQ(tree(home), before);
    EXPECT_EQ(records().size(), 1u);
  }
}

}  // namespace
}  // namespace kestrava
