/*
 * Runs write_mod_off and read_mod_off on real files in temporary folders and compares the results
 * byte for byte. One table holds edits that must succeed, another holds contents that must be
 * refused, and single tests cover the one-time copy, failing writes, long files and reading. The
 * usual path is to spit a text to disk, call the function, then slurp the settings file and check
 * whether settings_backup_path exists. Tests share no files, but FileSizeLimit changes limits of
 * the whole process while it lives.
 */
#include "core/library/switch_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include <fstream>
#include <sstream>

#include "core/base/fileops.h"
#include "tests/support/param_names.h"

namespace kestrava {
namespace {

// Binary mode keeps CR LF pairs and invalid bytes as they are on disk. A missing file gives an
// empty string, just like an empty file, so tests that care about the difference also call
// fs::exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces any old content. The stream closes on return, so the bytes can be read back by the call
// under test that follows.
void spit(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The texts are C strings, so a case cannot hold a NUL byte. With after set to nullptr the test
// also expects that no one-time copy was made.
struct WriteCase {
  const char* name;
  const char* before;
  const char* id;
  bool add;
  const char* after;  // nullptr: the file must stay exactly as it was
};

// The comment, the trailing note and the unrelated table are there to show up any reformatting
// outside the list.
const char* kSettings =
    "# Loam Vale settings\n"
    "volume = 0.8\n"
    "\n"
    "[graphics]\n"
    "vsync = true # keep\n"
    "\n"
    "[[mod_off]]\n"
    "id = \"alpha\"\n"
    "\n"
    "[[mod_off]]\n"
    "id = \"beta\"\n";

// An id is first taken out wherever it stands and then appended, which explains the less obvious
// results. With x, y, x and x added, entries 0 and 2 go and one x is appended, giving y, x. Where
// y is already the last entry, the same two steps render the old text again, so nothing is
// written. The entry with id = 5 survives removing "5" because only text ids are compared.
const WriteCase kWriteCases[] = {
    {"add to a file without a list", "volume = 0.8\n", "1234", true,
     "volume = 0.8\n\n[[mod_off]]\nid = \"1234\"\n"},
    {"remove from a file without a list", "volume = 0.8\n", "1234", false, nullptr},
    {"add after the last entry", kSettings, "gamma", true,
     "# Loam Vale settings\nvolume = 0.8\n\n[graphics]\nvsync = true # keep\n\n[[mod_off]]\nid = \"alpha\"\n\n"
     "[[mod_off]]\nid = \"beta\"\n\n[[mod_off]]\nid = \"gamma\"\n"},
    {"remove the first entry", kSettings, "alpha", false,
     "# Loam Vale settings\nvolume = 0.8\n\n[graphics]\nvsync = true # keep\n\n[[mod_off]]\nid = \"beta\"\n"},
    {"remove the last id drops the key", "a = 1\n\n[[mod_off]]\nid = \"x\"\n", "x", false, "a = 1\n"},
    {"an id already listed moves to the end once", "[[mod_off]]\nid = \"x\"\n[[mod_off]]\nid = \"y\"\n[[mod_off]]\nid = \"x\"\n",
     "x", true, "[[mod_off]]\nid = \"y\"\n[[mod_off]]\nid = \"x\"\n"},
    {"the last entry re-added changes nothing", "[[mod_off]]\nid = \"y\"\n", "y", true, nullptr},
    {"ids compare exactly", "[[mod_off]]\nid = \"mymod\"\n", "MyMod", false, nullptr},
    {"a numeric id stays", "[[mod_off]]\nid = 5\n\n[[mod_off]]\nid = \"5\"\n", "5", false, "[[mod_off]]\nid = 5\n"},
    {"CRLF line ends are kept and used", "a = 1\r\n\r\n[[mod_off]]\r\nid = \"x\"\r\n", "y", true,
     "a = 1\r\n\r\n[[mod_off]]\r\nid = \"x\"\r\n\r\n[[mod_off]]\r\nid = \"y\"\r\n"},
    {"other keys of an entry stay", "[[mod_off]]\nid = \"x\"\nwhen = 3 # note\n", "z", true,
     "[[mod_off]]\nid = \"x\"\nwhen = 3 # note\n[[mod_off]]\nid = \"z\"\n"},
    {"an id needing escapes", "", "a\"b\\c\nd", true, "[[mod_off]]\nid = \"a\\\"b\\\\c\\nd\"\n"},
    {"a file without a line end at its end", "a = 1", "x", true, "a = 1\n\n[[mod_off]]\nid = \"x\""},
    {"every entry of the id goes",
     "[[mod_off]]\nid = \"x\"\n[[mod_off]]\nid = \"y\"\n\n# why\n[[mod_off]]\nid = \"x\"\n[[mod_off]]\nid = \"x\"\n",
     "x", false, "[[mod_off]]\nid = \"y\"\n\n# why\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteModOff : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteModOff, ChangesOnlyTheList) {
  const WriteCase& c = GetParam();
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path file = temp->path() / "settings.machine.toml";
  spit(file, c.before);
  auto written = write_mod_off(file, c.id, c.add);
  ASSERT_TRUE(written) << written.error().text();
  // For a nullptr case this proves that the content is unchanged; the copy's absence, checked
  // next, shows that the function returned before its writing steps.
  EXPECT_EQ(slurp(file), c.after ? c.after : c.before);
  // The one-time copy holds the old text, and exists only after a change.
  EXPECT_EQ(fs::exists(settings_backup_path(file)), c.after != nullptr);
  if (c.after) {
    EXPECT_EQ(slurp(settings_backup_path(file)), c.before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteModOff, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in parameter
                           // names, while the case names contain spaces. The resulting names must
                           // also stay unique within the suite.
                           return testing_names::readable_name(info.param.name);
                         });

struct RefusedCase {
  const char* name;
  const char* before;
  const char* message;
};

// The first four texts are valid TOML whose mod_off is not an array of tables, so they pass the
// parser and stop at the shape check. The invalid byte stops earlier: write_mod_off turns it into
// a read error, which is why it gets the same message as a missing file.
const RefusedCase kRefusedCases[] = {
    {"inline array", "mod_off = [{id = \"x\"}]\n",
     "The game's mod switch has changed shape, so nothing was changed. Use the MODS page in the game."},
    {"text", "mod_off = \"x\"\n",
     "The game's mod switch has changed shape, so nothing was changed. Use the MODS page in the game."},
    {"number", "mod_off = 3\n",
     "The game's mod switch has changed shape, so nothing was changed. Use the MODS page in the game."},
    {"table", "[mod_off]\nid = \"x\"\n",
     "The game's mod switch has changed shape, so nothing was changed. Use the MODS page in the game."},
    {"not TOML", "a = = 1\n", "Loam Vale's settings file can't be read, so nothing was changed."},
    {"not UTF-8", "a = \"\xFF\"\n", "Loam Vale has no settings file yet. Start the game once, then try again."},
};

TEST(WriteModOffRefused, LeavesTheFileAlone) {
  for (const RefusedCase& c : kRefusedCases) {
    // Removal must be refused too: the shape is checked before add is looked at, so a foreign
    // shape is not mistaken for a list without the id.
    for (bool add : {true, false}) {
      // A new folder for each round keeps a file left by one round from affecting the check for
      // the copy in the next.
      auto temp = make_temp_dir();
      ASSERT_TRUE(temp);
      const fs::path file = temp->path() / "settings.machine.toml";
      spit(file, c.before);
      auto written = write_mod_off(file, "x", add);
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error().message, c.message) << c.name;
      EXPECT_EQ(slurp(file), c.before) << c.name;
      EXPECT_FALSE(fs::exists(settings_backup_path(file))) << c.name;
    }
  }
}

TEST(WriteModOffRefused, MissingFileNamesTheNextStep) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  auto written = write_mod_off(temp->path() / "settings.machine.toml", "x", true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Loam Vale has no settings file yet. Start the game once, then try again.");
  // The message shown to the player wraps the underlying read error, which must survive as the
  // single cause.
  ASSERT_EQ(written.error().causes.size(), 1u);
  EXPECT_FALSE(fs::exists(temp->path() / "settings.machine.toml"));
}

// The list goes from x to x, y and then to y, so the file changes three times. Just the first call
// finds no copy and makes one; if a later call replaced it, the copy would contain a mod_off
// table.
TEST(WriteModOff, TheOneTimeCopyIsNeverReplaced) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path file = temp->path() / "settings.machine.toml";
  spit(file, "a = 1\n");
  ASSERT_TRUE(write_mod_off(file, "x", true));
  ASSERT_TRUE(write_mod_off(file, "y", true));
  ASSERT_TRUE(write_mod_off(file, "x", false));
  EXPECT_EQ(slurp(settings_backup_path(file)), "a = 1\n");
  EXPECT_EQ(settings_backup_path(file).filename(), "settings.machine.toml.kestrava-backup");
  EXPECT_EQ(read_mod_off(file), (std::set<std::string>{"y"}));
}

// Files may grow to at most max_bytes while it lives (writes past it fail
// with EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends the
  // process. Just the soft limit is lowered: an unprivileged process could not raise a lowered
  // hard limit again. Both settings are process-wide, so keep the guarded block short.
  explicit FileSizeLimit(rlim_t max_bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = max_bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse: the old limit returns while the signal is still ignored, so no
  // write can meet the low limit with the old handler in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  // The handler that std::signal replaced, put back by the destructor.
  void (*previous_)(int) = SIG_DFL;
};

TEST(WriteModOff, AFailedCopyOrWriteLeavesTheFileAsItWas) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path file = temp->path() / "settings.machine.toml";
  spit(file, "a = 1\n");
  {
    // The copy (6 bytes) cannot be made.
    FileSizeLimit limit(3);
    // With 3 bytes allowed the 6-byte copy fails, and write_mod_off returns before it touches the
    // settings file.
    EXPECT_FALSE(write_mod_off(file, "x", true));
  }
  EXPECT_EQ(slurp(file), "a = 1\n");
  // A partial copy left here would be taken for the finished one by the next call, which makes a
  // copy only when none exists.
  EXPECT_FALSE(fs::exists(settings_backup_path(file)));
  {
    // The copy fits, the new, longer text does not.
    FileSizeLimit limit(10);
    // The limit of 10 lies between the two sizes: the copy needs 6 bytes, the new text 28 (6 old
    // ones, a blank line, 12 for the header line and 9 for the id line).
    EXPECT_FALSE(write_mod_off(file, "x", true));
  }
  EXPECT_EQ(slurp(file), "a = 1\n");
  // The copy stays although the second write failed. It holds the unchanged text, so a later
  // attempt can rely on it.
  EXPECT_EQ(slurp(settings_backup_path(file)), "a = 1\n");
  // Failed writes take their siblings with them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp->path())) names.push_back(entry.path().filename());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.machine.toml", "settings.machine.toml.kestrava-backup"}));
}

TEST(WriteModOff, AnIdThatCannotBeWrittenAsTomlChangesNothing) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path file = temp->path() / "settings.machine.toml";
  spit(file, "a = 1\n");
  // The byte FF cannot occur in UTF-8, and TOML text must be UTF-8. The expected message is shared
  // by the failed edit and the failed re-read, so the test does not depend on which step refuses
  // the id; both come before the copy is made.
  auto written = write_mod_off(file, "bad\xFF", true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "The game's settings file could not be changed safely, so nothing was changed.");
  EXPECT_EQ(slurp(file), "a = 1\n");
  EXPECT_FALSE(fs::exists(settings_backup_path(file)));
}

// A long file with one id listed thousands of times: one edit takes them all
// out, and switching a mod off and on again gives back the file's bytes.
TEST(WriteModOff, ALongFileComesBackByteForByte) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path file = temp->path() / "settings.machine.toml";
  std::string text = "# settings\n";
  for (int i = 0; i < 20000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  std::string listed = text;
  // Odd rounds add "x" and even ones "keep", so 1000 entries of each alternate. The blank line
  // before an entry must disappear with it, or the comparison with kept fails.
  for (int i = 0; i < 2000; ++i) listed += std::string("\n[[mod_off]]\nid = \"") + (i % 2 ? "x" : "keep") + "\"\n";
  spit(file, listed);
  ASSERT_TRUE(write_mod_off(file, "x", false));
  EXPECT_EQ(read_mod_off(file), std::set<std::string>{"keep"});
  std::string kept = text;
  for (int i = 0; i < 1000; ++i) kept += "\n[[mod_off]]\nid = \"keep\"\n";
  EXPECT_EQ(slurp(file), kept);

  // Starts again without a list. Adding x brings a blank line and a table, and removing it must
  // take both away to restore the same bytes.
  spit(file, text);
  ASSERT_TRUE(write_mod_off(file, "x", true));
  EXPECT_EQ(read_mod_off(file), std::set<std::string>{"x"});
  ASSERT_TRUE(write_mod_off(file, "x", false));
  EXPECT_EQ(slurp(file), text);
}

TEST(ReadModOff, TakesTextIdsSortedOnce) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path file = temp->path() / "settings.machine.toml";
  // In the first case the set drops the repeated b and sorts the rest, while the number 3 and the
  // entry without an id are skipped. In the last case one invalid byte makes the whole file
  // unreadable, so the result is empty.
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"[[mod_off]]\nid = \"b\"\n[[mod_off]]\nid = \"a\"\n[[mod_off]]\nid = \"b\"\n[[mod_off]]\nid = 3\n[[mod_off]]\n",
       {"a", "b"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[[mod_off]]\nid = \"z\"\n", {"z"}},
      // Any other kind of "mod_off" gives no ids.
      {"mod_off = \"a\"\n", {}},
      {"mod_off = [1]\n", {}},
      {"mod_off = [\"a\", \"b\"]\n", {}},
      {"mod_off = [[{id = \"a\"}]]\n", {}},
      {"mod_off = 3\n", {}},
      {"mod_off = true\n", {}},
      {"mod_off = []\n", {}},
      {"[mod_off]\nid = \"a\"\n", {}},
      {"not toml at all = =\n", {}},
      {"[[mod_off]]\nid = \"\xFF\"\n", {}},
  };
  for (const auto& [text, ids] : cases) {
    spit(file, text);
    EXPECT_EQ(read_mod_off(file), ids) << text;
  }
  // A missing file reads as an empty list, not as an error, unlike in write_mod_off.
  EXPECT_EQ(read_mod_off(temp->path() / "missing.toml"), std::set<std::string>{});
}

}  // namespace
}  // namespace kestrava
