/*
 * Runs check_manifest on mods that ModFixture writes to disk and compares the issues, turned into
 * lines by issue_lines, with the expected text. Single rules go through manifest_lines, mostly
 * from one table of parameterised cases. The tests with many rows build their own folder and
 * derive the expected issues by calling check_machine once per row, so they check the sharing,
 * threading and merging in check_items without spelling out the machine rules. Whole lists are
 * compared in the order the rules append, except in the one test that sorts both sides first, so
 * moving a rule within check_manifest changes results here.
 */
#include "core/checker/check_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/checker/check_machine.h"
#include "tests/support/mod_fixture.h"
#include "tests/support/param_names.h"

namespace kestrava {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;
using testing::issue_lines;
using testing::ModFixture;

// One named [[body]] is enough for check_machine to find nothing. Without it each case that uses
// this file would also get "No [[body]]."
const std::string kMachine = "name = \"Tiltbed\"\n[[body]]\nname = \"frame\"\n";
// The id matches tiltbed.jpg and the file matches tiltbed.toml, both written by manifest_lines, so
// this row adds no issue of its own.
const std::string kItem = "[[item]]\nid = \"tiltbed\"\nfile = \"tiltbed.toml\"\n";
// Top-level keys have to come before the first [[item]] header, because TOML gives later keys to
// that row's table. Cases therefore put extra keys between kHead and kItem.
const std::string kHead = "format = 2\nid = \"tiltbed\"\nname = \"Tiltbed\"\n";

// check_manifest over a mod whose mod.toml is text; the mod also holds a
// good machine file and its picture unless the text names others.
std::vector<std::string> manifest_lines(const std::string& text, uint64_t bytes = 0,
                                        const std::vector<std::pair<std::string, std::string>>& files = {}) {
  ModFixture mod;
  // The text is needed on disk as well as parsed: check_sizes takes the manifest's size from the
  // file, not from the table.
  mod.write("mod.toml", text);
  mod.write("tiltbed.toml", kMachine);
  mod.write("tiltbed.jpg", "jpg");
  for (const auto& [name, content] : files) mod.write(name, content);
  Report report;
  // check_manifest trusts this count and does not add up the folder, so a size of hundreds of
  // megabytes can be tested without writing such files.
  report.bytes = bytes;
  // With no memo and no listing passed in, check_manifest keeps its own memo and lists the folder
  // itself.
  check_manifest(mod.dir(), toml::parse(text), report);
  return issue_lines(report.issues);
}

// An empty expected list means the manifest must give no issue at all. The title also becomes part
// of the test's name through readable_name.
struct ManifestCase {
  const char* title;
  std::string text;
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ManifestCase. It prints the title where the default would dump the struct's bytes.
void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.title; }

class ManifestRules : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestRules, GiveTheseIssuesInThisOrder) {
  EXPECT_THAT(manifest_lines(GetParam().text), ElementsAreArray(GetParam().expected)) << GetParam().title;
}

// Shared by the cases with 2.0, "2" and true: get_as<int64_t> gives null for each of them, just as
// for a missing key, so check_format takes the same branch.
const std::string kNoFormat = "error mod.toml: No format line. It needs format = 2.";

// Some expectations rest on details. Keys come in the table's byte order, so "Zed" precedes
// "alpha", and a known key of the wrong type, such as author = 2, gets no warning. In the item
// case the string "x" is dropped and not counted as a row. "Model.TOML" fails because the ending
// is compared with case, while "Mod.toml" fails because the forbidden names are compared in lower
// case. Rows with a bad file get no picture note, so only "b" has one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRules,
    ::testing::Values(
        ManifestCase{"a good manifest passes", kHead + kItem, {}},
        ManifestCase{"format 3 is newer", "format = 3\nid = \"tiltbed\"\nname = \"T\"\n" + kItem,
                     {"warning mod.toml: Uses mod format 3, newer than this checker knows."}},
        ManifestCase{"format 0 is old", "format = 0\nid = \"tiltbed\"\nname = \"T\"\n" + kItem,
                     {"error mod.toml: Made for the old mod format 0. The game now reads format 2, so the author has "
                      "to update it."}},
        ManifestCase{"format -1 is old", "format = -1\nid = \"tiltbed\"\nname = \"T\"\n" + kItem,
                     {"error mod.toml: Made for the old mod format -1. The game now reads format 2, so the author has "
                      "to update it."}},
        ManifestCase{"format 2.0 is no integer", "format = 2.0\nid = \"tiltbed\"\nname = \"T\"\n" + kItem, {kNoFormat}},
        ManifestCase{"format \"2\" is no integer", "format = \"2\"\nid = \"tiltbed\"\nname = \"T\"\n" + kItem,
                     {kNoFormat}},
        ManifestCase{"format true is no integer", "format = true\nid = \"tiltbed\"\nname = \"T\"\n" + kItem,
                     {kNoFormat}},
        ManifestCase{"unknown keys in byte order",
                     "Zed = 1\nformat = 2\nid = \"tiltbed\"\nname = \"T\"\nalpha = 1\nneeds_build = 1\nauthor = 2\n" +
                         kItem,
                     {"warning mod.toml: \"Zed\" is not a key this checker knows. The game may refuse it.",
                      "warning mod.toml: \"alpha\" is not a key this checker knows. The game may refuse it."}},
        ManifestCase{"no id, name or good version",
                     "format = 2\nversion = \"3\"\n" + kItem,
                     {"error mod.toml: The id \"\" must be 1 to 32 characters of a-z, 0-9 and _, starting with a "
                      "letter.",
                      "error mod.toml: name must be 1 to 64 characters long.",
                      "error mod.toml: version must be a whole number, like version = 3."}},
        ManifestCase{"an id ending in _ and digits",
                     "format = 2\nid = \"digger_2\"\nname = \"D\"\nversion = 3\n" + kItem,
                     {"error mod.toml: The id \"digger_2\" ends in _ and digits, which the game keeps for a second "
                      "machine of a kind."}},
        ManifestCase{"digger_ and digger2 pass", "format = 2\nid = \"digger_\"\nname = \"D\"\n" + kItem +
                                                     "[[requires]]\nid = \"digger2\"\n",
                     {}},
        ManifestCase{"a name of 65 bytes", "format = 2\nid = \"t\"\nname = \"" + std::string(65, 'n') + "\"\n" + kItem,
                     {"error mod.toml: name must be 1 to 64 characters long."}},
        ManifestCase{"a name of 64 bytes", "format = 2\nid = \"t\"\nname = \"" + std::string(64, 'n') + "\"\n" + kItem,
                     {}},
        ManifestCase{"22 three-byte characters are 66 bytes", [] {
                       // The limit counts bytes, not characters: 22 characters of 3 bytes make 66,
                       // over 64, though a count of characters would pass. The sequence has to be
                       // valid UTF-8 or the TOML parser would refuse the text before any rule ran.
                       std::string name;
                       for (int i = 0; i < 22; ++i) name += "\xE2\x82\xAC";
                       return "format = 2\nid = \"t\"\nname = \"" + name + "\"\n" + kItem;
                     }(),
                     {"error mod.toml: name must be 1 to 64 characters long."}},
        ManifestCase{"requires as one string", kHead + "requires = \"other\"\n" + kItem,
                     {"error mod.toml: Write needed mods as [[requires]] with an id."}},
        ManifestCase{"requires rows: shape, names, itself, twice",
                     kHead + "requires = [\"x\", {id = \"other\"}, {id = \"tiltbed\"}, {id = \"other\"}, {id = \"Bad\"}]\n" +
                         kItem,
                     {"error mod.toml: Write needed mods as [[requires]] with an id.",
                      "error mod.toml: The mod requires itself.", "error mod.toml: Requires \"other\" twice.",
                      "error mod.toml: [[requires]] id \"Bad\" must be 1 to 32 characters of a-z, 0-9 and _, starting "
                      "with a letter."}},
        ManifestCase{"no items", "format = 2\nid = \"t\"\nname = \"T\"\n",
                     {"error mod.toml: 0 [[item]] rows. A mod needs 1 to 32."}},
        ManifestCase{"item rows: reserved, twice, bad files, no picture",
                     kHead + "item = [\"x\", {id = \"dozer\", file = \"Model.TOML\"}, {id = \"tiltbed\", file = "
                             "\"sub/model.toml\"}, {id = \"tiltbed\", file = \"Mod.toml\"}, {id = \"a\", file = "
                             "\"workshop.toml\"}, {id = \"b\", file = \"tiltbed.toml\"}]\n",
                     {"error mod.toml: Item id \"dozer\" belongs to the game. Pick another.",
                      "error mod.toml: Item \"dozer\": file must be a plain name ending in .toml.",
                      "error mod.toml: Item \"tiltbed\": file must be a plain name ending in .toml.",
                      "error mod.toml: Item id \"tiltbed\" is used twice.",
                      "error mod.toml: Item \"tiltbed\": file must be a plain name ending in .toml.",
                      "error mod.toml: Item \"a\": file must be a plain name ending in .toml.",
                      "note mod.toml: No b.jpg, so there is no picture of your own for it."}},
        ManifestCase{"a file named .toml passes the file rule",
                     kHead + "[[item]]\nid = \"tiltbed\"\nfile = \".toml\"\n",
                     {"error .toml: This file is missing."}},
        ManifestCase{"the picture note follows the machine file's issues",
                     kHead + "[[item]]\nid = \"other\"\nfile = \"other.toml\"\n",
                     {"error other.toml: This file is missing.",
                      "note mod.toml: No other.jpg, so there is no picture of your own for it."}}),
    [](const ::testing::TestParamInfo<ManifestCase>& info) { return testing_names::readable_name(info.param.title); });

// Being over the limit adds one error but does not stop the judging of rows. Each row here fails
// twice, for the capital letter in its id and for the file "x", which gives 1 + 33 * 2 = 67 lines
// at least.
TEST(ManifestRules, ThirtyThreeItemsAreCountedAndAllJudged) {
  std::string text = kHead;
  for (int i = 0; i < 33; ++i) text += "[[item]]\nid = \"Item" + std::to_string(i) + "\"\nfile = \"x\"\n";
  const auto lines = manifest_lines(text);
  ASSERT_GE(lines.size(), 1u + 66u);
  EXPECT_EQ(lines[0], "error mod.toml: 33 [[item]] rows. A mod needs 1 to 32.");
  EXPECT_THAT(lines, Contains("error mod.toml: Item \"Item32\": file must be a plain name ending in .toml."));
}

// A mod of many items has its machine files checked on several threads with
// the folder listed and each sound read once: the report must be the one a
// check of each machine file alone, in row order, gives.
TEST(ManifestRules, ManyItemsReportAsEachMachineFileAloneInRowOrder) {
  ModFixture mod;
  std::string text = kHead;
  mod.write("stereo.wav", testing::wav_bytes(1, 2, 16));
  mod.write("good.wav", testing::wav_bytes(1, 1, 16));
  // Forty rows are past kParallelItems, so run_indexed gets 40 files plus 40 rows, 80 tasks. The
  // differing periods mix the conditions: item 0 has a picture, a stereo sound and an odd key,
  // while item 4 has a picture but no machine file.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    text += "[[item]]\nid = \"item" + n + "\"\nfile = \"m" + n + ".toml\"\n";
    if (i % 4 == 0) mod.write("item" + n + ".jpg", "jpg");
    // The row is already in the text, so skipping only the write leaves it naming a file that does
    // not exist.
    if (i % 3 == 1) continue;  // a missing machine file
    // The odd key comes after the [[horn]] header and so belongs to that horn, not to the top
    // level of the machine file.
    mod.write("m" + n + ".toml", "name = \"M" + n + "\"\n[[body]]\nname = \"frame\"\n[[horn]]\nname = \"h\"\nsound = \"" +
                                     (i % 2 == 0 ? "stereo.wav" : "good.wav") + "\"\n" + (i % 5 == 0 ? "odd = 1\n" : ""));
  }
  // Written only now because the loop above is still adding rows to the text.
  mod.write("mod.toml", text);
  Report report;
  check_manifest(mod.dir(), toml::parse(text), report);

  std::vector<Issue> expected;
  push_issue(expected, Level::error, "mod.toml", "40 [[item]] rows. A mod needs 1 to 32.");
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    // Called without a memo, so nothing learned from one file is handed to the next. This is the
    // plain result that the shared, threaded run has to equal.
    check_machine(mod.dir(), "m" + n + ".toml", expected);
    if (i % 4 != 0)
      push_issue(expected, Level::note, "mod.toml", "No item" + n + ".jpg, so there is no picture of your own for it.");
  }
  // The sort is stable and looks only at the level, so row order within each level is still
  // compared. What is lost is the order between levels, which the next test covers by not sorting.
  sort_issues(expected);
  sort_issues(report.issues);
  EXPECT_THAT(issue_lines(report.issues), ElementsAreArray(issue_lines(expected)));
  // Guards against both sides agreeing merely because neither judged the sounds.
  EXPECT_THAT(issue_lines(report.issues), Contains("error stereo.wav: Has 2 channels. A mod's sound is mono."));
}

// Rows naming the same machine file share one check of it, on one thread and
// on several: each row still gets all of its findings, in row order, as if
// the file were checked for that row alone.
TEST(ManifestRules, RowsNamingOneFileEachGetItsFindings) {
  // Slots 0, 2, 4 and 7 share a.toml, 1 and 5 share b.toml, 3 names a file that is not written,
  // and 6 is refused by the file rule. Only three distinct files are left to check, whatever the
  // number of rows.
  const char* named[] = {"a.toml", "b.toml", "a.toml", "gone.toml", "a.toml", "b.toml", "a.jpg", "a.toml"};
  // 8 is below kParallelItems and runs in the plain loop; 40 is above it and uses threads. 40 is
  // also over the item limit, hence the extra count error expected below.
  for (const int count : {8, 40}) {
    ModFixture mod;
    mod.write("a.toml", "name = \"A\"\nsurprise = 1\n[[horn]]\nsound = \"stereo.wav\"\n");
    mod.write("b.toml", "name = \"B\"\n[[body]]\nname = \"frame\"\n[[body]]\nname = \"frame\"\n");
    mod.write("stereo.wav", testing::wav_bytes(1, 2, 16));
    // The only picture, so row 1 is the one good row without a picture note.
    mod.write("item1.jpg", "jpg");
    std::string text = kHead;
    for (int i = 0; i < count; ++i)
      text += "[[item]]\nid = \"item" + std::to_string(i) + "\"\nfile = \"" + named[i % 8] + "\"\n";
    mod.write("mod.toml", text);
    Report report;
    check_manifest(mod.dir(), toml::parse(text), report);

    std::vector<Issue> expected;
    if (count > 32) push_issue(expected, Level::error, "mod.toml", "40 [[item]] rows. A mod needs 1 to 32.");
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      // check_items moves on to the next row after a bad file, so this row gets neither machine
      // findings nor a picture note, though it has no picture either.
      if (i % 8 == 6) {
        push_issue(expected, Level::error, "mod.toml", "Item \"item" + n + "\": file must be a plain name ending in .toml.");
        continue;
      }
      // Repeated for each row on purpose: a.toml is checked once by check_items, but its findings
      // must show up 4 times for 8 rows and 20 times for 40.
      check_machine(mod.dir(), named[i % 8], expected);
      if (i != 1)
        push_issue(expected, Level::note, "mod.toml", "No item" + n + ".jpg, so there is no picture of your own for it.");
    }
    EXPECT_THAT(issue_lines(report.issues), ElementsAreArray(issue_lines(expected))) << count << " rows";
    EXPECT_THAT(issue_lines(report.issues), Contains("error gone.toml: This file is missing."));
  }
}

TEST(ManifestRules, SizesOfTheModAndItsManifest) {
  // The padding alone is 65536 bytes, so with the lines before it the manifest is over the limit.
  const std::string big = kHead + kItem + "# " + std::string(65536, 'x') + "\n";
  // One byte over 256 MB. The message divides by 1048576 and drops the rest, so it says 256 MB for
  // a mod that is refused, while exactly 268435456 bytes pass below.
  EXPECT_THAT(manifest_lines(big, 268435457),
              ElementsAreArray({"error mod.toml: The mod is 256 MB. The game loads 256 MB at most.",
                                "error mod.toml: Over 64 KB."}));
  EXPECT_THAT(manifest_lines(kHead + kItem, 268435456), ElementsAreArray(std::vector<std::string>{}));
  // The manifest's bound is exact: 65536 bytes pass, 65537 do not.
  const auto padded = [](size_t size) {
    // Ends in an open TOML comment, so the filler cannot affect the parse.
    const std::string text = kHead + kItem + "# ";
    // The 1 taken off is for the line end, which makes the total exactly size. The size must be
    // larger than the text, or the unsigned subtraction wraps.
    return text + std::string(size - text.size() - 1, 'x') + "\n";
  };
  EXPECT_THAT(manifest_lines(padded(65536)), ElementsAreArray(std::vector<std::string>{}));
  EXPECT_THAT(manifest_lines(padded(65537)), ElementsAreArray({"error mod.toml: Over 64 KB."}));
  EXPECT_THAT(manifest_lines(kHead + kItem, 400u << 20),
              ElementsAreArray({"error mod.toml: The mod is 400 MB. The game loads 256 MB at most."}));
}

TEST(ManifestRules, TopEntriesGetFolderWarningsAndWorkFileNotesByName) {
  // The entries cover the edges of the rule: an extension in capitals counts, a work file inside a
  // folder is not looked at, and .zip, a name that is only a dot and a word, gets no note.
  const auto lines = manifest_lines(kHead + kItem, 0,
                                    {{"textures/a.png", "x"}, {"scene.BLEND", "x"}, {"deep/old.zip", "x"},
                                     {"Art.psd", "x"}, {"notes.txt", "x"}, {".zip", "x"}});
  // Sorted by the bytes of the name and not by level, so the capital A comes first and notes and
  // warnings alternate.
  EXPECT_THAT(lines, ElementsAreArray({
                         "note Art.psd: A work file the game does not use. Leave it out to keep the download small.",
                         "warning deep: The game ignores folders inside a mod.",
                         "note scene.BLEND: A work file the game does not use. Leave it out to keep the download "
                         "small.",
                         "warning textures: The game ignores folders inside a mod.",
                     }));
}

// An item id from a download never leads the picture probe out of the mod.
TEST(ManifestRules, APictureIsLookedForOnlyAtTheTopOfTheMod) {
  // The picture really exists next to the mod folder, so joining the id to the path would find it.
  // The note in the result shows that has_picture refused the name because it is not plain.
  const auto lines = manifest_lines(kHead + "[[item]]\nid = \"../spy\"\nfile = \"tiltbed.toml\"\n", 0,
                                    {{"../spy.jpg", "jpg"}});
  EXPECT_THAT(lines, ElementsAreArray({
                         "error mod.toml: Item id \"../spy\" must be 1 to 32 characters of a-z, 0-9 and _, starting "
                         "with a letter.",
                         "note mod.toml: No ../spy.jpg, so there is no picture of your own for it.",
                     }));
}

TEST(ManifestRules, MachineIssuesComeBetweenTheItemRulesAndThePictureNote) {
  // Both rows use the id "crane", but only the first names a machine file with findings, so the
  // result shows where each group falls within a row.
  const auto lines = manifest_lines(kHead + "[[item]]\nid = \"crane\"\nfile = \"broken.toml\"\n"
                                            "[[item]]\nid = \"crane\"\nfile = \"tiltbed.toml\"\n",
                                    0, {{"broken.toml", "name = \"B\"\nsurprise = 1\n"}});
  // Within a row the order is id findings, the duplicate error, machine findings, then the picture
  // note. The duplicate is reported at the second row, after all of the first row's issues,
  // because check_items merges row by row.
  EXPECT_THAT(lines, ElementsAreArray({
                         "warning broken.toml: \"surprise\" is not a table this checker knows. A newer game may read it.",
                         "error broken.toml: No [[body]].",
                         "note mod.toml: No crane.jpg, so there is no picture of your own for it.",
                         "error mod.toml: Item id \"crane\" is used twice.",
                         "note mod.toml: No crane.jpg, so there is no picture of your own for it.",
                     }));
}

}  // namespace
}  // namespace kestrava
