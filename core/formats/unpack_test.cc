/*
 * Builds small archives in a sandbox, unpacks them and compares the exact error sentence and the
 * files left on disk. ZIP tests write their archives with write_zip; 7z tests need bsdtar, which
 * the Unpack7z fixture checks before each of them. Most tests flatten the result through
 * error_text, and the hostile cases then list the whole sandbox to prove that nothing landed
 * beside the destination. Each test makes its own sandbox, so none depends on another having run.
 */
#include "core/formats/unpack.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <locale.h>

#include <cstdlib>
#include <thread>

#include "tests/support/archive_fixtures.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;
using testing::list_tree;
using testing::read_file;
using testing::Sandbox;
using testing::SevenZipItem;
using testing::write_zip;
using testing::ZipItem;

// Spelled out again rather than shared with the module, so a change of wording there fails here.
// It is expected even under tiny limits, because those tests leave too_many_bytes empty.
constexpr const char* kTooMany = "Stopped: this download unpacks to more than 3 GB.";

// Success becomes "ok", so one comparison covers both outcomes and a failing test prints the
// actual sentence.
std::string error_text(const Result<void>& result) { return result ? "ok" : result.error().text(); }

// Everything in the sandbox must be the archive or lie inside the destination.
void expect_nothing_outside(const Sandbox& box, const std::string& archive_name) {
  for (const auto& entry : list_tree(box.path())) {
    // The slash is part of the prefix: a sibling such as "outside.txt" would not pass as inside.
    const bool inside = entry == "out/" || entry.starts_with("out/") || entry == archive_name;
    EXPECT_TRUE(inside) << "written outside the destination: " << entry;
  }
}

TEST(SafeEntryPath, KeepsNormalPartsAndRefusesEscapes) {
  struct Case {
    std::string name;
    const char* path;  // nullptr: refused
  };
  // The accepted rows show which names are cleaned and which merely look suspicious, such as "..."
  // and "a..b". The NUL row needs its explicit length, or the string would end after "a" and be
  // accepted.
  const Case cases[] = {
      {"a/./b//c.txt", "a/b/c.txt"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"folder/", "folder"},
      {"./x", "x"},
      {"...", "..."},
      {"a..b/c", "a..b/c"},
      {"../evil.txt", nullptr},
      {"a/../b", nullptr},
      {"a\\..\\..\\b", nullptr},
      {"/abs.txt", nullptr},
      {"\\abs.txt", nullptr},
      {"C:evil.txt", nullptr},
      {"a/b:c", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"//", nullptr},
  };
  for (const auto& c : cases) {
    const auto path = safe_entry_path(c.name);
    if (c.path) {
      // Stops the test here, since the next line dereferences the optional.
      ASSERT_TRUE(path) << c.name;
      EXPECT_EQ(path->generic_string(), c.path) << c.name;
    } else {
      EXPECT_FALSE(path) << c.name << " -> " << (path ? path->string() : "");
    }
  }
}

TEST(UnpackArchive, KindIsChosenByTheExtensionAlone) {
  Sandbox box;
  // Upper case in the name shows that the extension is lower-cased before it is compared.
  ASSERT_TRUE(write_zip(box / "Mod.ZIP", {{"mod.toml", "id = \"a\"\n"}}));
  EXPECT_EQ(error_text(unpack_archive(box / "Mod.ZIP", box / "out")), "ok");
  EXPECT_EQ(read_file(box / "out" / "mod.toml"), "id = \"a\"\n");
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"mod.Rar", "RAR files can't be opened here. Extract it first, then drop the folder in."},
      {"mod.tar.gz", "That isn't a mod download. Use a .zip, a .7z or a mod's folder."},
      {"mod", "That isn't a mod download. Use a .zip, a .7z or a mod's folder."},
      {".zip", "That isn't a mod download. Use a .zip, a .7z or a mod's folder."},
  };
  for (const auto& c : cases) {
    // Refused before the file is opened: it need not exist.
    EXPECT_EQ(error_text(unpack_archive(box / c.file, box / "other")), c.error) << c.file;
  }
  // Even the destination folder must not appear when the kind is refused.
  EXPECT_FALSE(fs::exists(box / "other"));
}

TEST(UnpackZip, HostileArchivesStopWithTheirMessage) {
  struct Case {
    const char* label;
    std::vector<ZipItem> items;
    std::string error;
  };
  const std::string outside = "Stopped: this ZIP tries to write outside its own folder (";
  // The first row puts a good entry before the bad one, so the unpack stops midway, after ok.txt
  // was handled. The link's name is harmless and only its mode, 0120777, gives it away. In the
  // encrypted row, the text after the colon is libzip's own reason.
  const std::vector<Case> cases = {
      {"dot-dot", {{"ok.txt", "1"}, {"../evil.txt", "x"}}, outside + "../evil.txt)."},
      {"deep dot-dot", {{"a/b/../../../evil.txt", "x"}}, outside + "a/b/../../../evil.txt)."},
      {"absolute", {{"/abs.txt", "x"}}, outside + "/abs.txt)."},
      {"drive letter", {{"C:evil.txt", "x"}}, outside + "C:evil.txt)."},
      {"backslashes", {{"a\\..\\..\\b", "x"}}, outside + "a\\..\\..\\b)."},
      {"link with a harmless name",
       {{"notes.txt", "../../../etc/passwd", 0120777}},
       "Stopped: this ZIP holds links, which mods don't need."},
      {"encrypted",
       {{"secret.txt", "hidden", std::nullopt, true}},
       "This ZIP can't be read. It may be password protected or use an odd format.: No password provided"},
  };
  for (const auto& c : cases) {
    // A fresh sandbox for each row, so files left by one stopped unpack cannot hide or fake the
    // result of the next.
    Sandbox box;
    ASSERT_TRUE(write_zip(box / "a.zip", c.items)) << c.label;
    EXPECT_EQ(error_text(unpack_archive(box / "a.zip", box / "out")), c.error) << c.label;
    expect_nothing_outside(box, "a.zip");
  }
}

// A relative entry name that makes the whole path below destination exactly
// length bytes long, in components the file system accepts.
std::string entry_name_for_path_length(const fs::path& destination, size_t length) {
  // The 1 is the separator between destination and name. The length must exceed the destination's
  // size plus one, or this unsigned subtraction wraps.
  size_t left = length - destination.native().size() - 1;
  std::string name;
  // Each turn uses 200 bytes, a 199-byte folder and its slash, well under the usual 255-byte limit
  // on one component. Between 1 and 200 bytes remain for the file, so its name is never empty: 450
  // gives two folders and a 50-byte name.
  while (left > 200) {
    name += std::string(199, 'd') + "/";
    left -= 200;
  }
  return name + std::string(left, 'f');
}

TEST(UnpackZip, AWholePathOfPathMaxBytesIsRefusedAndOneByteLessIsWritten) {
  Sandbox box;
  // PATH_MAX counts the terminating NUL, so the longest usable path has one byte less.
  const std::string longest = entry_name_for_path_length(box / "out", PATH_MAX - 1);
  ASSERT_TRUE(write_zip(box / "a.zip", {{longest, "x"}}));
  EXPECT_EQ(error_text(unpack_archive(box / "a.zip", box / "out")), "ok");
  EXPECT_EQ(read_file(box / "out" / longest), "x");

  const std::string too_long = entry_name_for_path_length(box / "over", PATH_MAX);
  ASSERT_TRUE(write_zip(box / "b.zip", {{too_long, "x"}}));
  // Number 36 is Linux's ENAMETOOLONG. Only the end is compared, which leaves the start of the
  // sentence open.
  EXPECT_TRUE(error_text(unpack_archive(box / "b.zip", box / "over")).ends_with("File name too long (os error 36)"));
  std::error_code ec;
  // The overload with an error code is needed: asking about a path this long is itself an error,
  // and the plain exists would throw.
  EXPECT_FALSE(fs::exists(box / "over" / too_long, ec));
}

TEST(UnpackZip, DamagedOrMissingArchives) {
  Sandbox box;
  testing::write_file(box / "junk.zip", "this is not a zip at all");
  EXPECT_EQ(error_text(unpack_archive(box / "junk.zip", box / "out")),
            "This ZIP is damaged or incomplete. Try downloading it again.: Not a zip archive");
  // A missing file already fails when the descriptor is opened, before libzip sees it, so the
  // sentence is the system's and not the one about damage.
  EXPECT_EQ(error_text(unpack_archive(box / "missing.zip", box / "out")), "No such file or directory (os error 2)");
}

TEST(UnpackZip, NamesAreCleanedAndLaterDuplicatesWin) {
  Sandbox box;
  // "same.txt" and "./same.txt" are different names in the archive but clean to one path, so the
  // second replaces the first. "Case.txt" and "case.txt" must stay two files, which takes a file
  // system that tells case apart. The mode of run.sh is that of a regular file and must not be
  // taken for a link.
  ASSERT_TRUE(write_zip(box / "a.zip", {{"a/./b//c.txt", "c"},
                                        {"empty/", ""},
                                        {"win\\style.txt", "w"},
                                        {"same.txt", "first"},
                                        {"./same.txt", "second"},
                                        {"Case.txt", "upper"},
                                        {"case.txt", "lower"},
                                        {"run.sh", "#!", 0100755}}));
  ASSERT_EQ(error_text(unpack_archive(box / "a.zip", box / "out")), "ok");
  EXPECT_EQ(list_tree(box / "out"),
            (std::vector<std::string>{"Case.txt", "a/", "a/b/", "a/b/c.txt", "case.txt", "empty/", "run.sh",
                                      "same.txt", "win/", "win/style.txt"}));
  EXPECT_EQ(read_file(box / "out" / "same.txt"), "second");
  EXPECT_EQ(read_file(box / "out" / "Case.txt"), "upper");
}

TEST(UnpackZip, BytesAreStreamedWhole) {
  Sandbox box;
  // The 17 extra bytes keep the size from being a multiple of the 64 KiB piece, so the last read
  // is a short one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Scrambles the index into varied bytes, so a piece that was lost, repeated or swapped would
  // show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(write_zip(box / "a.zip", {{"big.bin", big}, {"stored.bin", big, std::nullopt, false, true}}));
  ASSERT_EQ(error_text(unpack_archive(box / "a.zip", box / "out")), "ok");
  EXPECT_EQ(read_file(box / "out" / "big.bin"), big);
  EXPECT_EQ(read_file(box / "out" / "stored.bin"), big);
}

TEST(UnpackZip, ByteAllowanceCountsWhatIsWritten) {
  const UnpackLimits limits{20000, 10};
  struct Case {
    std::vector<ZipItem> items;
    std::string error;
  };
  // The allowance of 10 covers the archive, not each file: 5 + 5 passes and 5 + 6 does not,
  // although neither file alone is over it.
  const std::vector<Case> cases = {
      {{{"a", "12345"}, {"b", "67890"}}, "ok"},
      {{{"a", "12345"}, {"b", "678901"}}, kTooMany},
      {{{"a", std::string(11, 'z')}}, kTooMany},
      {{{"a", std::string(100000, 'z')}}, kTooMany},
  };
  for (const auto& c : cases) {
    Sandbox box;
    ASSERT_TRUE(write_zip(box / "a.zip", c.items));
    EXPECT_EQ(error_text(unpack_archive(box / "a.zip", box / "out", limits)), c.error) << c.items.back().data.size();
    // The file that overran keeps at most one byte beyond the allowance.
    uint64_t written = 0;
    // Adds up what really reached the disk; a file that was never created sets ec and counts as
    // nothing.
    for (const auto& item : c.items) {
      std::error_code ec;
      const auto size = fs::file_size(box / "out" / item.name, ec);
      if (!ec) written += size;
    }
    // The allowance of 10 plus the one byte that reveals an overrun. In the second row "a" takes
    // 5, so "b" may take 5 and is read up to 6, which makes 11.
    EXPECT_LE(written, 11u);
  }
}

TEST(UnpackZip, EntryCountIsCheckedBeforeAnythingIsWritten) {
  std::vector<ZipItem> items;
  // Exactly the default max_entries, which must still pass.
  for (int i = 0; i < 20000; ++i) items.push_back({"f" + std::to_string(i), ""});
  Sandbox box;
  ASSERT_TRUE(write_zip(box / "full.zip", items));
  EXPECT_EQ(error_text(unpack_archive(box / "full.zip", box / "full")), "ok");
  // The entry that tips the count is a folder, so this also shows that folders count.
  items.push_back({"one-more/", ""});
  ASSERT_TRUE(write_zip(box / "over.zip", items));
  EXPECT_EQ(error_text(unpack_archive(box / "over.zip", box / "over")), "This ZIP holds too many files to be a mod.");
  EXPECT_FALSE(fs::exists(box / "over"));
}

TEST(UnpackZip, NeverWritesThroughALinkPlantedInTheDestination) {
  Sandbox box;
  fs::create_directories(box / "out");
  fs::create_directories(box / "elsewhere");
  // Two kinds of link are planted: a folder link in the middle of a path, and a file link as its
  // last part. The file link dangles, so writing through it would create elsewhere/f.txt, which
  // the emptiness check at the end would notice.
  fs::create_directory_symlink(box / "elsewhere", box / "out" / "mods");
  fs::create_symlink(box / "elsewhere" / "f.txt", box / "out" / "f.txt");
  ASSERT_TRUE(write_zip(box / "a.zip", {{"f.txt", "x"}}));
  EXPECT_NE(error_text(unpack_archive(box / "a.zip", box / "out")), "ok");
  ASSERT_TRUE(write_zip(box / "b.zip", {{"mods/g.txt", "x"}}));
  EXPECT_NE(error_text(unpack_archive(box / "b.zip", box / "out")), "ok");
  EXPECT_TRUE(fs::is_empty(box / "elsewhere"));
}

class Unpack7z : public ::testing::Test {
 protected:
  // Runs before every test of the fixture. Both the failure and the skip keep the test's body from
  // running, so the bodies can assume bsdtar is there.
  void SetUp() override {
    if (testing::have_bsdtar()) return;
    // CI installs bsdtar: there a missing one is a fault, not a reason to skip.
    const char* ci = std::getenv("CI");
    if (ci && *ci) FAIL() << "bsdtar is not installed (CI is set, so it must be)";
    GTEST_SKIP() << "bsdtar is not installed";
  }
};

TEST_F(Unpack7z, UnpacksFoldersAndFilesWithUtf8Names) {
  Sandbox box;
  // The third field marks "mod" as a folder. The literal in "Tr\xc3\xbc" is split because the "c"
  // that follows is a hex digit and would join the escape.
  ASSERT_TRUE(testing::write_7z_entries(box / "a.7z", {{"mod", "", true},
                                                       {"mod/mod.toml", "id = \"x\"\n"},
                                                       {"mod/Tr\xc3\xbc" "ck.toml", "name = 1\n"},
                                                       {"a/./b//c.txt", "c"}}));
  // The test process runs in the "C" locale, where these names would not
  // convert; the unpack must not change that for the process either.
  const std::string before = setlocale(LC_CTYPE, nullptr);
  ASSERT_EQ(error_text(unpack_archive(box / "a.7z", box / "out")), "ok");
  // setlocale with a null name only asks, and it reports the locale of the process, which a switch
  // made for one thread leaves alone.
  EXPECT_EQ(setlocale(LC_CTYPE, nullptr), before);
  EXPECT_EQ(read_file(box / "out" / "mod" / "Tr\xc3\xbc" "ck.toml"), "name = 1\n");
  EXPECT_EQ(read_file(box / "out" / "mod" / "mod.toml"), "id = \"x\"\n");
  EXPECT_EQ(read_file(box / "out" / "a" / "b" / "c.txt"), "c");
}

TEST_F(Unpack7z, NamesComeOutUtf8OnEveryThread) {
  Sandbox box;
  ASSERT_TRUE(testing::write_7z_entries(box / "a.7z", {{"\xc3\xa9t\xc3\xa9.txt", "summer"}}));
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never moves and each thread writes its own
  // element without a lock.
  std::vector<std::string> results(4);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it; the references stay
    // valid because all threads are joined before the test ends.
    threads.emplace_back([&, i] {
      results[i] = error_text(unpack_archive(box / "a.7z", box / ("out" + std::to_string(i))));
    });
  }
  // Joining must come before the results are read, since it is what makes the threads' writes
  // visible here.
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i], "ok");
    EXPECT_EQ(read_file(box / ("out" + std::to_string(i)) / "\xc3\xa9t\xc3\xa9.txt"), "summer");
  }
}

TEST_F(Unpack7z, HostileArchivesStopWithTheirMessage) {
  const std::string outside = "Stopped: this 7z tries to write outside its own folder (";
  struct Case {
    const char* label;
    std::vector<SevenZipItem> items;
    std::string error;
  };
  // The "./" in the last two sentences is part of the name as read from the archive: the message
  // quotes the raw name, not the cleaned path.
  const std::vector<Case> cases = {
      {"dot-dot", {{"../evil.txt", "x"}}, outside + "../evil.txt)."},
      {"backslashes", {{"a\\..\\..\\b", "x"}}, outside + "./a\\..\\..\\b)."},
      {"drive letter", {{"C:evil.txt", "x"}}, outside + "./C:evil.txt)."},
  };
  for (const auto& c : cases) {
    Sandbox box;
    ASSERT_TRUE(testing::write_7z_entries(box / "a.7z", c.items)) << c.label;
    EXPECT_EQ(error_text(unpack_archive(box / "a.7z", box / "out")), c.error) << c.label;
    expect_nothing_outside(box, "a.7z");
  }
}

TEST_F(Unpack7z, LimitsHoldAsEntriesArrive) {
  Sandbox box;
  ASSERT_TRUE(testing::write_7z_entries(box / "a.7z", {{"a", "12345"}, {"b", "67890"}, {"c", "1"}}));
  // The braces are UnpackLimits in member order: entries first, then bytes.
  EXPECT_EQ(error_text(unpack_archive(box / "a.7z", box / "count", {2, 1000})),
            "This 7z holds too many files to be a mod.");
  // Unlike a ZIP, whose count is known up front, a 7z over the limit leaves the entries that came
  // before the refusal.
  EXPECT_EQ(list_tree(box / "count"), (std::vector<std::string>{"a", "b"}));
  // The three files hold 5 + 5 + 1 = 11 bytes. With 10 allowed, nothing is left for the last one,
  // and its single byte is still read and caught; with 11 it just fits.
  EXPECT_EQ(error_text(unpack_archive(box / "a.7z", box / "bytes", {20000, 10})), kTooMany);
  EXPECT_EQ(error_text(unpack_archive(box / "a.7z", box / "exact", {20000, 11})), "ok");
}

TEST_F(Unpack7z, ReaderFailuresNameTheReader) {
  Sandbox box;
  testing::write_file(box / "junk.7z", "7z? not really");
  const std::string junk = error_text(unpack_archive(box / "junk.7z", box / "out"));
  // Only the start is compared, because the rest is libarchive's wording.
  EXPECT_TRUE(junk.starts_with("This 7z can't be opened: ")) << junk;
  // A missing 7z gets the reader's sentence, whereas a missing ZIP gets the system's.
  const std::string missing = error_text(unpack_archive(box / "missing.7z", box / "out"));
  EXPECT_TRUE(missing.starts_with("This 7z can't be opened: ")) << missing;
}

}  // namespace
}  // namespace kestrava
