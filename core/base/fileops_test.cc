// File operations on real folders: a temporary tree per test, and /dev/shm as
// a second file system for moves that must copy.
#include "core/base/fileops.h"
#include "tests/support/test_files.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace kestrava {
namespace {

using testing_files::read_file;
using testing_files::write_file;

// Every path below root (links included, not followed) with its kind and
// contents, for comparing whole trees.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative to root, so trees standing in different places compare equal when they hold
  // the same things; the map sorts away the order in which the disk lists entries.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing root answers an empty map, the same as an empty folder, so a test that must tell the
  // two apart also asks fs::exists. symlink_status looks at root itself and not at what a link
  // points to.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // The link check has to come first: is_directory and a plain read follow links, so a link to a
    // folder would otherwise be noted as "dir". The "file:" prefix keeps a file that contains the
    // text "dir" apart from a folder.
    if (it->is_symlink()) out[rel] = "link->" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file:" + read_file(it->path());
  }
  return out;
}

// Gives each test a folder of its own under root_ and, on request, a second one on tmpfs. Both are
// owned by TempDir members, so they go with their contents when the fixture is destroyed, also
// after a failed assertion.
class FileOps : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs with an empty root_.
  // The streamed error text is evaluated only on failure, when there is an error to read.
  void SetUp() override {
    auto made = make_temp_dir();
    ASSERT_TRUE(made) << made.error().text();
    // The move hands the folder to the fixture; left in the local result, it would be removed when
    // SetUp returns. root_ is therefore read from temp_ after the move and not from the result.
    temp_ = std::move(*made);
    root_ = temp_.path();
  }
  // A folder on another file system than root_ (tmpfs), removed afterwards.
  fs::path other_volume() {
    // Made on the first call and reused, so repeated calls in one test name the same folder and
    // tests that need no second volume make none. The answer is an empty path when the folder
    // cannot be made.
    if (shm_.empty()) {
      // A writable array and not a pointer to a literal, because mkdtemp puts the chosen
      // characters over the X's in place.
      char name[] = "/dev/shm/kestrava-test-XXXXXX";
      if (!::mkdtemp(name)) return {};
      shm_ = TempDir(name);
    }
    return shm_.path();
  }
  TempDir temp_;
  TempDir shm_;
  fs::path root_;
};

TEST_F(FileOps, AtomicSiblingReplacesTheLastExtension) {
  // Only the last extension is replaced, so "settings.machine.toml" keeps ".machine". A name
  // without one gains the ending, and ".cfg" counts as having none, since std::filesystem takes a
  // leading dot as part of the stem.
  const struct {
    const char* target;
    const char* sibling;
  } cases[] = {
      {"d/sets.json", "d/sets.kestrava-tmp"},
      {"d/settings.machine.toml", "d/settings.machine.kestrava-tmp"},
      {"d/notes", "d/notes.kestrava-tmp"},
      {"d/.cfg", "d/.cfg.kestrava-tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_sibling(c.target), fs::path(c.sibling)) << c.target;
}

TEST_F(FileOps, WriteAtomicCreatesParentsAndLeavesNoSibling) {
  const fs::path target = root_ / "a" / "b" / "config.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  EXPECT_EQ(read_file(target), "one");
  ASSERT_TRUE(write_atomic(target, "two, longer"));
  EXPECT_EQ(read_file(target), "two, longer");
  // Comparing the whole folder catches a leftover sibling whatever its six random characters are,
  // which a check for one name could not.
  EXPECT_EQ(snapshot(root_ / "a" / "b"), (std::map<std::string, std::string>{{"config.json", "file:two, longer"}}));
}

// The sibling is made private (0600); what it becomes (sets.json,
// config.json, the game's settings file, a mod.toml, the loader's files) is an
// ordinary file the game, the user and their tools read.
TEST_F(FileOps, WriteAtomicLeavesAnOrdinaryFilesMode) {
  // One target whose folder does not exist yet and one that exists with mode 0600: the result is
  // 0644 for both, so the mode of the replaced file is not carried over.
  const fs::path made = root_ / "new" / "sets.json";
  const fs::path replaced = root_ / "settings.machine.toml";
  write_file(replaced, "old");
  fs::permissions(replaced, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& target : {made, replaced}) {
    SCOPED_TRACE(target.string());
    ASSERT_TRUE(write_atomic(target, "x"));
    // Masking with perms::all drops any set-id and sticky bits, and the cast lets the value be
    // compared with the octal literal.
    EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions() & fs::perms::all), 0644u);
  }
}

TEST_F(FileOps, WriteAtomicFailures) {
  write_file(root_ / "plain", "x");
  // "plain" is a file, so it cannot serve as the parent folder. This error arrives as the bare
  // system message, while the rename failure below is prefixed with the target's path.
  auto no_parent = write_atomic(root_ / "plain" / "f.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text(), "Not a directory (os error 20)");
  // The target is a folder: the rename fails and the sibling is removed.
  fs::create_directories(root_ / "dir.json" / "inside");
  auto onto_folder = write_atomic(root_ / "dir.json", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().text(), "could not write " + (root_ / "dir.json").string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(root_ / "dir.kestrava-tmp"));
  EXPECT_FALSE(write_atomic("", "x"));
}

// Run once under strace: the calls of one write_atomic show the folder opened
// and flushed after the rename. The traced run is this same test, which then
// only writes.
TEST_F(FileOps, WriteAtomicFlushesTheFolderAfterTheRename) {
  // The second role of this test: the traced child finds the variable set, does one write and
  // returns before it could start strace again.
  if (const char* once = std::getenv("KESTRAVA_WRITE_ATOMIC_ONCE")) {
    ASSERT_TRUE(write_atomic(once, "one"));
    return;
  }
  // Tries strace on a trivial command first. A missing strace or a system that forbids tracing
  // gives a non-zero status and skips the test instead of failing it.
  if (std::system("strace -f -qq -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
  const fs::path target = root_ / "d" / "sets.json";
  const fs::path trace = root_ / "calls.trace";
  // Starts this same binary through /proc/self/exe, filtered to this one test, with the target
  // passed in the environment. Only rename, openat and fsync are recorded, which keeps the trace
  // down to the calls matched below.
  const std::string command = "KESTRAVA_WRITE_ATOMIC_ONCE='" + target.string() + "' strace -f -qq -o '" +
                              trace.string() + "' -e trace=rename,openat,fsync " +
                              fs::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=FileOps.WriteAtomicFlushesTheFolderAfterTheRename >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(read_file(target), "one");
  std::ifstream calls(trace);
  std::string line;
  // The steps in the order they must happen. A trace line can only move the state on by one from
  // the step before, so a folder flushed ahead of the rename does not count.
  enum { before_rename, renamed, folder_open, flushed } seen = before_rename;
  std::string folder_fd;
  // Asks for a rename from a sibling with exactly six letters or digits onto the target, and for
  // the result 0; a failed rename does not match.
  const std::regex rename_line("rename\\(\"[^\"]*sets\\.kestrava-tmp-[A-Za-z0-9]{6}\", \"" + target.string() +
                               "\"\\) = 0");
  const std::regex open_line("openat\\(AT_FDCWD, \"" + target.parent_path().string() +
                             "\", O_RDONLY[^)]*O_DIRECTORY[^)]*\\) = ([0-9]+)");
  std::smatch match;
  while (std::getline(calls, line) && seen != flushed) {
    if (seen == before_rename && std::regex_search(line, rename_line)) seen = renamed;
    else if (seen == renamed && std::regex_search(line, match, open_line)) {
      // The descriptor ties the flush to this folder: if the open answered 7, only "fsync(7" with
      // result 0 finishes the sequence, and a flush of another descriptor is passed over.
      folder_fd = match[1];
      seen = folder_open;
    } else if (seen == folder_open && std::regex_search(line, std::regex("fsync\\(" + folder_fd + "\\) += 0"))) {
      seen = flushed;
    }
  }
  EXPECT_EQ(seen, flushed) << read_file(trace);
}

// A sweep of siblings beside "mod.toml": only a sibling of a named target
// whose write is dead goes; a live write, other names and other kinds stay.
TEST_F(FileOps, SweepRemovesOnlyDeadSiblingsOfTheNamedTargets) {
  const fs::path folder = root_ / "mod";
  write_file(folder / "mod.toml", "name = \"Tools\"\n");
  // The template is a non-const string because the call writes the chosen name into it; the check
  // at the end looks for the file under that filled-in name.
  std::string live = (folder / "mod.kestrava-tmp-XXXXXX").native();
  // The result holds the sibling's lock and has to stay in scope past the sweep, since that lock
  // is what marks this write as under way.
  const auto writing = platform::write_new_file_synced(live, "half of a write under way");
  ASSERT_TRUE(writing);
  std::string dead = (folder / "mod.kestrava-tmp-XXXXXX").native();
  ASSERT_TRUE(platform::write_new_file_synced(dead, "left by a killed write"));  // its lock ends here
  // Fits the pattern but was never locked, so its lock is free and the sweep takes it just like
  // the dead one.
  write_file(folder / "mod.kestrava-tmp-Ab12Cd", "left by an older release");
  write_file(root_ / "elsewhere.txt", "kept");
  // Matches the name pattern in full, as does the folder after it; they stay because of their
  // kind. Following the link would put elsewhere.txt at risk, which is checked at the end.
  fs::create_symlink(root_ / "elsewhere.txt", folder / "mod.kestrava-tmp-Link01");
  fs::create_directories(folder / "mod.kestrava-tmp-Dir001");
  write_file(folder / "notes.kestrava-tmp-Ab12Cd", "a sibling of a file not named");
  write_file(folder / "mod.kestrava-tmp-Ab12C", "not the pattern");
  write_file(folder / "mod.kestrava-tmp-Ab12Cde", "not the pattern");

  constexpr std::string_view targets[] = {"mod.toml"};
  remove_abandoned_siblings(folder, targets);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename());
  // Nine entries stood in the folder and seven are left: the two gone are the dead sibling and
  // "mod.kestrava-tmp-Ab12Cd".
  EXPECT_EQ(left, (std::set<std::string>{"mod.toml", fs::path(live).filename(), "mod.kestrava-tmp-Link01",
                                         "mod.kestrava-tmp-Dir001", "notes.kestrava-tmp-Ab12Cd",
                                         "mod.kestrava-tmp-Ab12C", "mod.kestrava-tmp-Ab12Cde"}));
  EXPECT_EQ(read_file(fs::path(live)), "half of a write under way");
  EXPECT_EQ(read_file(root_ / "elsewhere.txt"), "kept");
}

TEST_F(FileOps, ASiblingIsLockedFromItsMakingToTheRename) {
  // A cleaner beside a write in progress: the sibling answers "busy".
  std::string sibling = (root_ / "a.kestrava-tmp-XXXXXX").native();
  auto lock = platform::write_new_file_synced(sibling, "bytes");
  ASSERT_TRUE(lock);
  // The answer is an errno value: EWOULDBLOCK while another holder has the lock, with the file
  // left alone, and 0 once the file is removed. Assigning an empty FileLock below drops the lock
  // in between.
  EXPECT_EQ(platform::remove_if_unlocked(sibling), EWOULDBLOCK);
  EXPECT_TRUE(fs::exists(sibling));
  *lock = platform::FileLock();
  EXPECT_EQ(platform::remove_if_unlocked(sibling), 0);
  EXPECT_FALSE(fs::exists(sibling));
}

TEST_F(FileOps, ConcurrentWritersOfOneTargetNeverMix) {
  // Writers share the fixed sibling: unserialised they truncate each other's
  // half-written file or rename it away under one another.
  const fs::path target = root_ / "sets.json";
  std::vector<std::thread> writers;
  // Counted across threads, hence atomic; the value is checked after the joins.
  std::atomic<int> failures{0};
  for (int w = 0; w < 8; ++w) {
    // w is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined before it goes.
    writers.emplace_back([&, w] {
      // Length and letter both tell the writer: writer 3 writes 200003 times 'd'. Pieces of two
      // writers cannot pass for one whole body.
      const std::string body(200000 + w, static_cast<char>('a' + w));
      for (int i = 0; i < 15; ++i) {
        if (!write_atomic(target, body)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string final_text = read_file(target);
  // Must stop the test here: with a shorter file the unsigned subtraction below would wrap to a
  // huge number and ask for a string of that size.
  ASSERT_GE(final_text.size(), 200000u);
  // Finds the last writer from the length alone, then compares each byte: 200003 bytes give w = 3,
  // so the text has to be all 'd'.
  const size_t w = final_text.size() - 200000;
  EXPECT_EQ(final_text, std::string(200000 + w, static_cast<char>('a' + w)));
  EXPECT_FALSE(fs::exists(root_ / "sets.kestrava-tmp"));
}

TEST_F(FileOps, MoveRenamesOrCopiesAcrossFileSystems) {
  const fs::path shm = other_volume();
  // Without a second volume the empty path would turn the cases below into paths relative to the
  // working folder, so the test stops.
  ASSERT_FALSE(shm.empty());
  struct Case {
    const char* name;
    fs::path from_base, to_base;
  } cases[] = {
      {"same volume", root_, root_},
      {"to another volume", root_, shm},
      {"from another volume", shm, root_},
  };
  // Numbers the names, because the cases share the same two base folders and would otherwise meet
  // each other's files.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = c.from_base / ("src" + std::to_string(n));
    write_file(folder / "a.txt", "A");
    write_file(folder / "sub" / "b.txt", "B");
    // An empty folder leaves no trace in a copy that only looks at files; the snapshot holds it as
    // "dir", so losing it shows.
    fs::create_directories(folder / "empty");
    const auto before = snapshot(folder);
    // Neither "new0" nor "deep" exists yet, so the move also has to make the target's parents.
    const fs::path folder_target = c.to_base / ("new" + std::to_string(n)) / "deep" / "mod";
    auto moved = move_path(folder, folder_target);
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().text();
    EXPECT_FALSE(fs::exists(folder)) << c.name;
    EXPECT_EQ(snapshot(folder_target), before) << c.name;

    const fs::path file = c.from_base / ("file" + std::to_string(n) + ".txt");
    write_file(file, "F");
    const fs::path file_target = c.to_base / ("moved" + std::to_string(n) + ".txt");
    ASSERT_TRUE(move_path(file, file_target)) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name;
    EXPECT_EQ(read_file(file_target), "F") << c.name;
    ++n;
  }
}

TEST_F(FileOps, MoveNeverReplacesATarget) {
  const fs::path shm = other_volume();
  write_file(root_ / "src" / "a.txt", "A");
  write_file(root_ / "src.txt", "S");
  write_file(root_ / "taken" / "x.txt", "X");
  write_file(root_ / "taken.txt", "T");
  // fs::exists follows links and would call this name free. The move has to look at the link
  // itself to see that the name is taken.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  write_file(shm / "taken.txt", "T2");
  const auto before = snapshot(root_);
  const auto before_shm = snapshot(shm);
  // Folder and file sources meet a folder, a file and a dangling link. The last case crosses file
  // systems, so the copying way has to refuse with the same words as the rename.
  const struct {
    fs::path source, target;
  } cases[] = {
      {root_ / "src", root_ / "taken"},       {root_ / "src", root_ / "taken.txt"},
      {root_ / "src.txt", root_ / "taken"},   {root_ / "src.txt", root_ / "taken.txt"},
      {root_ / "src.txt", root_ / "dangling"},  // a link counts, even to nothing
      {root_ / "src", root_ / "dangling"},    {root_ / "src.txt", shm / "taken.txt"},
  };
  for (const auto& c : cases) {
    auto moved = move_path(c.source, c.target);
    ASSERT_FALSE(moved) << c.target;
    EXPECT_EQ(moved.error().text(), c.target.string() + " already exists");
  }
  EXPECT_EQ(snapshot(root_), before);
  EXPECT_EQ(snapshot(shm), before_shm);
}

TEST_F(FileOps, FailedCopyingMoveRemovesOnlyItsOwnPartialCopy) {
  const fs::path shm = other_volume();
  const fs::path source = root_ / "mod";
  write_file(source / "a.txt", "A");
  write_file(source / "z" / "later.txt", "L");
  // Makes the copy fail inside the tree. Only a move that copies meets this refusal; a rename
  // would carry the link along.
  fs::create_symlink(root_ / "elsewhere", source / "m-link");
  const auto before = snapshot(source);
  auto moved = move_path(source, shm / "mod");
  ASSERT_FALSE(moved);
  // The copy's own error, naming the link, is kept as the cause behind the text that names the
  // source of the move.
  EXPECT_EQ(moved.error().text(), "could not move " + source.string() + ": " + (source / "m-link").string() +
                                      " is a link, which is not copied");
  EXPECT_EQ(snapshot(source), before);  // the source stays whole
  EXPECT_FALSE(fs::exists(shm / "mod"));
}

TEST_F(FileOps, PartialNamesAreOwnAndFitAName) {
  EXPECT_EQ(partial_path(root_ / "replaced" / "1-tools"), root_ / "replaced" / ".1-tools.kestrava-partial");
  // The dot and ".kestrava-partial" take 18 bytes, which leaves 237 of 255 for the name. Byte 237
  // is the first half of the two-byte character, so the cut moves back to 236, and 236 + 18 = 254.
  const fs::path long_one = partial_path(root_ / (std::string(236, 'a') + "\xc3\xa9" + std::string(10, 'b')));
  EXPECT_EQ(long_one.filename().native().size(), 254u);  // cut before the two-byte character
  EXPECT_TRUE(is_partial_path(long_one));
  // In turn: no name between the dots, no leading dot, and an ending after the suffix.
  for (const char* name : {".kestrava-partial", "x.kestrava-partial", ".x.kestrava-partial.zip"}) {
    EXPECT_FALSE(is_partial_path(root_ / name)) << name;
  }
}

// move_path_whole: the caller's step runs only when a copy is needed and
// before anything is made; a copy reaches its name whole, or not at all.
TEST_F(FileOps, MoveWholeCopiesUnderAPartialNameFirst) {
  const fs::path shm = other_volume();
  // copies says whether the caller's step is due. It is true for both failing cases too, since the
  // step runs before the copy is tried.
  const struct {
    const char* name;
    fs::path to_base;
    bool refuse_copy;  // the caller's step fails
    bool link_inside;  // the copy fails
    bool copies;
  } cases[] = {
      {"same volume: a rename", root_, false, false, false},
      {"another volume", shm, false, false, true},
      {"another volume, the record cannot be written", shm, true, false, true},
      {"another volume, the copy fails", shm, false, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = root_ / ("mod" + std::to_string(n));
    write_file(source / "a.bin", std::string(100000, 'a'));
    write_file(source / "z" / "b.txt", "B");
    if (c.link_inside) fs::create_symlink(root_ / "elsewhere", source / "m-link");
    const auto before = snapshot(source);
    // The last use of n in the round, so the increment happens here; source above has the same
    // number.
    const fs::path target = c.to_base / "removed" / ("1-mod" + std::to_string(n++));
    const fs::path partial = partial_path(target);
    int asked = 0;
    // Checks the state at the moment of the call: neither target nor partial copy exists and the
    // source is untouched. EXPECT is used because ASSERT returns without a value, which a lambda
    // answering a Result does not allow.
    auto moved = move_path_whole(source, target, partial, [&]() -> Result<void> {
      ++asked;
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(partial));
      EXPECT_EQ(snapshot(source), before);
      if (c.refuse_copy) return fail("no record");
      return {};
    });
    EXPECT_EQ(asked, c.copies ? 1 : 0);
    EXPECT_FALSE(fs::exists(partial));
    if (c.refuse_copy || c.link_inside) {
      ASSERT_FALSE(moved);
      // The caller's own error comes back as it was given, while a failed copy is wrapped with the
      // name of the source.
      const std::string expected = c.refuse_copy ? "no record" : "could not move " + source.string() + ": ";
      EXPECT_TRUE(moved.error().text().starts_with(expected)) << moved.error().text();
      EXPECT_EQ(snapshot(source), before);
      EXPECT_FALSE(fs::exists(target));
    } else {
      ASSERT_TRUE(moved) << moved.error().text();
      EXPECT_FALSE(fs::exists(source));
      EXPECT_EQ(snapshot(target), before);
    }
  }
}

TEST_F(FileOps, CopyWholeGivesTheFinalNameOnlyToAWholeCopy) {
  const fs::path shm = other_volume();
  write_file(root_ / "version.dll", std::string(70000, 'M'));
  const fs::path kept = shm / "replaced" / "1-version.dll";
  ASSERT_TRUE(copy_whole(root_ / "version.dll", kept, partial_path(kept)));
  EXPECT_EQ(read_file(kept), std::string(70000, 'M'));
  EXPECT_EQ(read_file(root_ / "version.dll"), std::string(70000, 'M'));
  EXPECT_FALSE(fs::exists(partial_path(kept)));
  // Never over an existing copy; a source that is gone leaves nothing.
  auto again = copy_whole(root_ / "version.dll", kept, partial_path(kept));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), kept.string() + " already exists");
  const fs::path other = shm / "replaced" / "2-version.dll";
  // With the source missing, neither the final nor the partial name may remain; the folder listing
  // below shows both.
  ASSERT_FALSE(copy_whole(root_ / "missing.dll", other, partial_path(other)));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shm / "replaced")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"1-version.dll"});
}

// A full disk, as a small file-size limit for this test: writes past it fail
// with EFBIG (SIGXFSZ ignored) where a disk would answer ENOSPC.
TEST_F(FileOps, WritesPastAFullDiskAnswerTheSystemsOwnError) {
  // The files are made before the limit is lowered: 300000 bytes would not fit under the 100000
  // set below.
  write_file(root_ / "big" / "data.bin", std::string(300000, 'x'));
  write_file(root_ / "good.txt", "good");
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which
  // is the error wanted here.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Lowers the soft limit and keeps the hard one, because a process without special rights may
  // raise the soft limit back only as far as the hard one.
  struct rlimit small = {100000, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The three results are kept and judged after the limit and handler are restored, so a failing
  // assertion cannot leave them changed for later tests.
  auto copied = copy_tree(root_ / "big", root_ / "copy");
  auto moved = move_path(root_ / "big", other_volume() / "big");
  auto written = write_atomic(root_ / "good.txt", std::string(200000, 'y'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);

  const std::string too_large = "File too large (os error 27)";
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(), "copying " + (root_ / "big" / "data.bin").string() + ": " + too_large);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "could not move " + (root_ / "big").string() + ": copying " +
                                      (root_ / "big" / "data.bin").string() + ": " + too_large);
  EXPECT_EQ(read_file(root_ / "big" / "data.bin").size(), 300000u);  // the source stays whole
  EXPECT_FALSE(fs::exists(other_volume() / "big"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), too_large);
  // The old text stays because the failed write went to the sibling, and the target is touched
  // only by the rename.
  EXPECT_EQ(read_file(root_ / "good.txt"), "good");
}

TEST_F(FileOps, CopyOfAFileOntoItselfKeepsIt) {
  write_file(root_ / "a.txt", "keep me");
  // Two names for one file, which comparing paths does not reveal. Opening the target for a fresh
  // copy would empty the source before it is read.
  fs::create_hard_link(root_ / "a.txt", root_ / "same.txt");
  EXPECT_FALSE(copy_tree(root_ / "a.txt", root_ / "same.txt"));
  EXPECT_EQ(read_file(root_ / "a.txt"), "keep me");
}

TEST_F(FileOps, MoveIntoItselfFailsWithoutCopying) {
  write_file(root_ / "mod" / "a.txt", "A");
  auto moved = move_path(root_ / "mod", root_ / "mod" / "inner");
  ASSERT_FALSE(moved);
  // The system refuses to rename a folder into itself with EINVAL, which is not the
  // cross-file-system case, so no copy may start. A copy would keep meeting its own output inside
  // the source.
  EXPECT_EQ(moved.error().text(), "could not move " + (root_ / "mod").string() + ": Invalid argument (os error 22)");
  EXPECT_EQ(snapshot(root_ / "mod"), (std::map<std::string, std::string>{{"a.txt", "file:A"}}));
}

TEST_F(FileOps, MoveOfMissingSourceOrEmptyPathFails) {
  auto missing = move_path(root_ / "none", root_ / "t");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(root_ / "t"));
  EXPECT_FALSE(move_path("", root_ / "t"));
  write_file(root_ / "f", "x");
  // An empty target must not be taken as the working folder; the source has to be in place
  // afterwards.
  EXPECT_FALSE(move_path(root_ / "f", ""));
  EXPECT_TRUE(fs::exists(root_ / "f"));
}

TEST_F(FileOps, CopyTreeRefusesLinksAtAnyDepthAndSkipsSpecialFiles) {
  write_file(root_ / "src" / "a.txt", "A");
  write_file(root_ / "src" / "sub" / "b.txt", "B");
  // Opening a FIFO to read waits for a writer, so a copy that did not skip it by kind would hang
  // here.
  ASSERT_EQ(::mkfifo((root_ / "src" / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(copy_tree(root_ / "src", root_ / "copy"));
  EXPECT_EQ(snapshot(root_ / "copy"),
            (std::map<std::string, std::string>{{"a.txt", "file:A"}, {"sub", "dir"}, {"sub/b.txt", "file:B"}}));

  // A file copy replaces an existing target file.
  write_file(root_ / "over.txt", "old");
  ASSERT_TRUE(copy_tree(root_ / "src" / "a.txt", root_ / "over.txt"));
  EXPECT_EQ(read_file(root_ / "over.txt"), "A");

  // The link leads back to the folder that holds it, so a copy that followed it would go round
  // without end.
  fs::create_directory_symlink(root_ / "src" / "sub", root_ / "src" / "sub" / "loop");
  auto nested = copy_tree(root_ / "src", root_ / "copy2");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), (root_ / "src" / "sub" / "loop").string() + " is a link, which is not copied");
  EXPECT_TRUE(fs::exists(root_ / "copy2"));  // what was copied before stays

  // With the link as the source itself, the refusal comes before anything is made, unlike the
  // nested case, where earlier copies remain.
  auto top = copy_tree(root_ / "src" / "sub" / "loop", root_ / "copy3");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().text(), (root_ / "src" / "sub" / "loop").string() + " is a link, which is not copied");
  EXPECT_FALSE(fs::exists(root_ / "copy3"));

  auto missing = copy_tree(root_ / "none", root_ / "copy4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (root_ / "none").string() + ": No such file or directory (os error 2)");

  // An empty target would put the copy into the working folder.
  EXPECT_FALSE(copy_tree(root_ / "src" / "sub", ""));
}

// Runs body in a child process whose address space may grow by at most
// extra bytes; answers whether body answered true there (false when it ran
// out of memory).
bool within_memory(uint64_t extra, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  // The child has to leave through _exit: returning from here would run the rest of the test twice
  // and let the child's copy of the fixture remove folders the parent still uses.
  if (pid == 0) {
    std::ifstream statm("/proc/self/statm");
    // The first number in statm is the size of the address space in pages, the same quantity
    // RLIMIT_AS bounds, so the cap becomes the present size plus extra.
    uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + extra;
    struct rlimit cap = {limit, limit};
    // Stays false when the limit cannot be set or body throws, so an unlimited run does not count
    // as a pass.
    bool ok = false;
    if (::setrlimit(RLIMIT_AS, &cap) == 0) {
      try {
        ok = body();
      } catch (...) {
      }
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal has no exit code and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One file as deep as the longest path allows: copied and removed in memory
// that does not grow with the square of the depth (a path object kept per
// level holds every component again, some 400 MB for this tree).
TEST_F(FileOps, TreesNearTheLongestPathCopyAndRemoveInLittleMemory) {
  // Each level "/a" adds two bytes. With 30 bytes for root_ / "copy" this gives (4000 - 30) / 2 =
  // 1985 levels, a path of 4000 bytes, which leaves room for "/leaf.toml" below Linux's limit of
  // 4096. "copy" is measured because it is longer than "src".
  const size_t depth = (4000 - (root_ / "copy").native().size()) / 2;
  fs::path deep = root_ / "src";
  ASSERT_TRUE(fs::create_directory(deep));
  for (size_t i = 0; i < depth; ++i) ASSERT_TRUE(fs::create_directory(deep /= "a"));
  write_file(deep / "leaf.toml", "x = 1\n");
  // A second file near the top, beside the long chain, checks that the copy comes back up to the
  // right folder after the deepest level.
  write_file(root_ / "src" / "a" / "side.txt", "S");
  // 64 << 20 is 64 MiB, far below what a stored path per level would need.
  ASSERT_TRUE(within_memory(64 << 20, [&] { return copy_tree(root_ / "src", root_ / "copy").has_value(); }));
  const fs::path copied_leaf = root_ / "copy" / fs::relative(deep / "leaf.toml", root_ / "src");
  EXPECT_EQ(read_file(copied_leaf), "x = 1\n");
  EXPECT_EQ(read_file(root_ / "copy" / "a" / "side.txt"), "S");
  ASSERT_TRUE(within_memory(64 << 20, [&] { return remove_path(root_ / "copy").has_value(); }));
  EXPECT_FALSE(fs::exists(root_ / "copy"));
  EXPECT_EQ(read_file(deep / "leaf.toml"), "x = 1\n");  // the source stays
}

TEST_F(FileOps, RemovePathNeverFollowsLinks) {
  write_file(root_ / "kept" / "f.txt", "K");
  write_file(root_ / "tree" / "x" / "y.txt", "Y");
  fs::create_directory_symlink(root_ / "kept", root_ / "tree" / "inner-link");
  fs::create_directory_symlink(root_ / "kept", root_ / "folder-link");
  write_file(root_ / "file.txt", "F");

  ASSERT_TRUE(remove_path(root_ / "folder-link"));
  ASSERT_TRUE(remove_path(root_ / "tree"));
  ASSERT_TRUE(remove_path(root_ / "file.txt"));
  // Both links pointed at "kept", one as the path itself and one inside a removed tree; its file
  // still being there shows that only the links went.
  EXPECT_EQ(snapshot(root_), (std::map<std::string, std::string>{{"kept", "dir"}, {"kept/f.txt", "file:K"}}));

  auto missing = remove_path(root_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(remove_path(""));
}

TEST_F(FileOps, WalkFilesAnswersRegularFilesInPathOrder) {
  write_file(root_ / "w" / "B.txt", "");
  write_file(root_ / "w" / "a.txt", "");
  // Sorted as plain text, "a.txt" would come before "a/z.txt", since '.' is below '/'. By
  // components "a" is a prefix of "a.txt" and comes first; in the same way "x/f" precedes "x-y/f".
  write_file(root_ / "w" / "a" / "z.txt", "");
  write_file(root_ / "w" / "x-y" / "f", "");
  write_file(root_ / "w" / "x" / "f", "");
  write_file(root_ / "outside" / "o.txt", "");
  fs::create_symlink(root_ / "w" / "a.txt", root_ / "w" / "file-link");
  fs::create_directory_symlink(root_ / "outside", root_ / "w" / "dir-link");
  ASSERT_EQ(::mkfifo((root_ / "w" / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (root_ / "w" / "sock").string();
  // sun_path is a small fixed array, and the strcpy below has no bound of its own, so a long
  // temporary folder must stop the test here.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  // Binding is what creates the socket's entry in the folder, one more kind the walk has to skip.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  std::vector<std::string> names;
  for (const auto& p : walk_files(root_ / "w")) names.push_back(fs::relative(p, root_ / "w").string());
  ::close(sock);
  EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a/z.txt", "a.txt", "x/f", "x-y/f"}));
  EXPECT_TRUE(walk_files(root_ / "none").empty());
  EXPECT_TRUE(walk_files("").empty());
}

TEST(PathOrder, ComparesComponentByComponent) {
  // Where a pair stands in both orders with false each time, the two paths are equal in this
  // order. The UTF-8 row holds because byte 0xC3 is above 'z' (0x7A); compared as signed
  // characters it would be negative and come first.
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"a/x/f", "a/x-y/f", true},  {"a/x-y/f", "a/x/f", false},  // prefix component first
      {"B.txt", "a.txt", true},    {"a/z.txt", "a.txt", true},    // bytes, case kept
      {"a\\b", "a/c", true},       {"a\\b", "a/b", false},        // both separators
      {"a", "a/b", true},          {"a/b", "a", false},
      {"a//b", "a/b", false},      {"a/b", "a//b", false},        // equal
      {"a/\xc3\xa9", "a/z", false},                             // UTF-8 bytes unsigned
      {"/a/b", "a/b", false},      {"a/b/", "a/b", false},        // outer separators ignored
      {"", "a", true},             {"a", "", false},              // nothing before anything
      {"a/b", "ab", true},         {"ab", "a/b", false},          // a component ends at its separator
      {"x/a\\b/c", "x/a/b/d", true},                            // separators mixed mid-path
  };
  for (const auto& c : cases) EXPECT_EQ(path_order_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(FileOps, SizeOfPath) {
  write_file(root_ / "f.txt", "12345");
  write_file(root_ / "d" / "a", "12");
  write_file(root_ / "d" / "s" / "b", "123");
  fs::create_symlink(root_ / "f.txt", root_ / "d" / "link");
  fs::create_directories(root_ / "empty");
  // The folder "d" gives 2 + 3 = 5 bytes. Following its link would add the five of f.txt and
  // answer 10.
  const struct {
    fs::path path;
    uint64_t size;
  } cases[] = {{root_ / "f.txt", 5}, {root_ / "d", 5}, {root_ / "empty", 0}, {root_ / "none", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(size_of_path(c.path), c.size) << c.path;
}

TEST_F(FileOps, StampedNamesMadeInOneMillisecondStayApart) {
  std::set<fs::path> names;
  for (int i = 0; i < 20; ++i) {
    const fs::path name = fresh_stamped_path(root_, "", "-version.dll");
    EXPECT_TRUE(std::regex_match(name.filename().string(), std::regex(R"(\d{8}-\d{6}-\d{3}-version\.dll)")));
    // Creating the file is what takes the name; without it the next call in the same millisecond
    // could answer the same one again.
    std::ofstream(name) << i;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // A dangling link takes the name too, although fs::exists would answer false for it.
  const fs::path link = fresh_stamped_path(root_, "kestrava-new-", "");
  fs::create_symlink(root_ / "nowhere", link);
  EXPECT_NE(fresh_stamped_path(root_, "kestrava-new-", ""), link);
}

TEST(FileStamp, HasTheFixedFormAndSortsInTimeOrder) {
  const std::string first = file_stamp();
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{8}-\d{6}-\d{3})"))) << first;
  // Longer than a second, so the seconds part changes as well as the milliseconds. Fixed widths
  // with the largest unit first make text order equal to time order, short of a change of the
  // local clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string second = file_stamp();
  EXPECT_LT(first, second);
}

TEST(TempFolders, LieInTmpdirAndVanishWithTheirOwner) {
  auto outer = make_temp_dir();
  ASSERT_TRUE(outer);
  const char* old = std::getenv("TMPDIR");
  // Copied into a string because the setenv calls below may invalidate the pointer getenv gave.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", outer->path().c_str(), 1);
  EXPECT_EQ(system_temp_dir(), outer->path());
  fs::path made_path;
  {
    auto made = make_temp_dir();
    ASSERT_TRUE(made);
    made_path = made->path();
    EXPECT_EQ(made_path.parent_path(), outer->path());
    EXPECT_TRUE(std::regex_match(made_path.filename().string(), std::regex("kestrava-[A-Za-z0-9]{6}")));
    // Puts a file inside a subfolder, so the owner's end has to remove a tree and not just an
    // empty folder.
    write_file(made_path / "x" / "y", "data");
  }
  EXPECT_FALSE(fs::exists(made_path));
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
  // Puts the old value back for later tests; when there was none, the unsetenv above has already
  // restored that state.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace kestrava
