/*
 * Tests the packer's filter on plain strings and the packer itself on real folders made by
 * ModFixture. The packing tests write files, pack them, and mostly read the archive back with
 * libzip through read_zip, so names, bytes, dates and method are checked by a reader separate from
 * ZipWriter. Targets usually lie beside the mod folder, which keeps them out of the walk; one test
 * puts the target inside on purpose.
 */
#include "core/checker/share_zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/fileops.h"
#include "core/formats/zip_write.h"
#include "tests/support/mod_fixture.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::ModFixture;

struct ZipEntry {
  std::string name;
  std::string bytes;
  time_t mtime = 0;
  uint16_t method = 0;
};

// ZIP_CHECKCONS makes libzip apply stricter consistency checks on opening. A file that does not
// open records a test failure and gives no entries, so even a test that expects an empty archive
// fails then.
std::vector<ZipEntry> read_zip(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    ADD_FAILURE() << "not a ZIP: " << path << " (" << error << ")";
    return {};
  }
  std::vector<ZipEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    // Name and size are copied out here, since st.name belongs to the archive that is closed
    // below. The string gets its full size first because zip_fread writes into it in place.
    ZipEntry entry{st.name, std::string(st.size, '\0'), st.mtime, st.comp_method};
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    zip_fread(file, entry.bytes.data(), st.size);
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

std::vector<std::string> entry_names(const fs::path& path) {
  std::vector<std::string> names;
  for (const ZipEntry& entry : read_zip(path)) names.push_back(entry.name);
  return names;
}


// The near misses matter most: "x.git" and ".github" only resemble ".git", "mod.toml.bak" is
// judged by its last extension, and ".blend" is a bare dot name without an extension.
TEST(ShareZip, LeavesOutWorkshopFilesLeftoversWorkFilesAndGit) {
  struct Case {
    const char* relative;
    bool left_out;
  };
  const Case cases[] = {
      {"mod.toml", false},          {"workshop.toml", true},         {".workshop.toml", true},
      {"Desktop.ini", true},        {"sub/THUMBS.DB", true},         {".DS_Store", true},
      {"Scene.Blend", true},        {"backup.BAK", true},            {"mod.toml.bak", true},
      {"a.blend1", true},           {"x.tmp", true},                 {"art/face.PSD", true},
      {"m.fbx", true},              {"m.glb", true},                 {"m.obj", true},
      {"m.kra", true},              {"old.zip", false},              {".git/objects/ab", true},
      {".git", true},               {"sub/.git/config", true},       {".github/workflow.yml", false},
      {"x.git", false},             {"sounds/horn.wav", false},      {".blend", false},
  };
  for (const Case& c : cases) EXPECT_EQ(left_out_of_share_zip(c.relative), c.left_out) << c.relative;
}

TEST(ShareZip, PacksUnderTheNameWithFixedDatesAndDeflate) {
  ModFixture mod;
  mod.write("mod.toml", "format = 2\n");
  mod.write("sounds/horn.wav", "RIFF");
  mod.write("Desktop.ini", "x");
  mod.write(".git/HEAD", "ref");
  mod.write(".github/a.yml", "y");
  mod.write("workshop.toml", "id = 1");
  const fs::path target = mod.dir().parent_path() / "out" / "tiltbed.zip";
  fs::create_directories(target.parent_path());
  auto written = pack_share_zip(mod.dir(), "tiltbed", target, "");
  ASSERT_TRUE(written) << written.error().text();
  // Six files are written; Desktop.ini, .git/HEAD and workshop.toml are left out, which leaves
  // three.
  EXPECT_EQ(*written, 3u);
  const auto entries = read_zip(target);
  ASSERT_EQ(entries.size(), 3u);
  // The fixed indices also pin the order of the entries: "." sorts before "m", and "m" before "s".
  EXPECT_EQ(entries[0].name, "tiltbed/.github/a.yml");
  EXPECT_EQ(entries[1].name, "tiltbed/mod.toml");
  EXPECT_EQ(entries[1].bytes, "format = 2\n");
  EXPECT_EQ(entries[2].name, "tiltbed/sounds/horn.wav");
  for (const ZipEntry& entry : entries) {
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    std::tm local{};
    // ZIP dates carry no time zone and libzip reads them as local time, so converting back with
    // localtime_r gives the stored date in any zone. tm_year counts from 1900 and tm_mon from 0,
    // so January is 0.
    localtime_r(&entry.mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 1980) << entry.name;
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
  }
  // The part file must be gone after success, as it was renamed onto the target.
  EXPECT_FALSE(fs::exists(zip_part_path(target)));
}

TEST(ShareZip, ALoaderModGoesUnderMods) {
  ModFixture mod;
  mod.write("mod.toml", "enabled = true\n");
  const fs::path target = mod.dir().parent_path() / "betterlights.zip";
  ASSERT_TRUE(pack_share_zip(mod.dir(), "betterlights", target, "mods/"));
  EXPECT_THAT(entry_names(target), ElementsAreArray({"mods/betterlights/mod.toml"}));
}

// No files is a success with a count of 0, not an error, and the result must still open as a ZIP.
TEST(ShareZip, AnEmptyFolderGivesAnEmptyValidZip) {
  ModFixture mod;
  const fs::path target = mod.dir().parent_path() / "empty.zip";
  auto written = pack_share_zip(mod.dir(), "empty", target, "");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 0u);
  EXPECT_THAT(entry_names(target), IsEmpty());
}

TEST(ShareZip, ReplacesAnExistingTarget) {
  ModFixture mod;
  mod.write("a.txt", "a");
  const fs::path target = mod.dir().parent_path() / "t.zip";
  // These bytes are no ZIP, so read_zip would fail if they were still there after packing.
  std::ofstream(target) << "old bytes";
  ASSERT_TRUE(pack_share_zip(mod.dir(), "t", target, ""));
  EXPECT_THAT(entry_names(target), ElementsAreArray({"t/a.txt"}));
}

// During the walk the target still holds the older bytes, because new data goes to the part file.
// The older ZIP is therefore packed like any other file and replaced only at the end, while the
// part file is skipped by same_file.
TEST(ShareZip, ATargetInsideTheFolderLeavesItsPartFileOutButPacksAnOlderZip) {
  ModFixture mod;
  mod.write("a.txt", "a");
  mod.write("t.zip", "an older zip");
  const fs::path target = mod.dir() / "t.zip";
  auto written = pack_share_zip(mod.dir(), "t", target, "");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_THAT(entry_names(target), ElementsAreArray({"t/a.txt", "t/t.zip"}));
}

// The target's own name already ends in ".part", so the part path has to differ from it; the last
// two checks show that the target exists and its sibling does not.
TEST(ShareZip, ATargetNamedPartIsNotDestroyedByItsOwnSibling) {
  ModFixture mod;
  mod.write("a.txt", "a");
  const fs::path target = mod.dir().parent_path() / "tractor.part";
  auto written = pack_share_zip(mod.dir(), "tractor", target, "");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_THAT(entry_names(target), ElementsAreArray({"tractor/a.txt"}));
  EXPECT_FALSE(fs::exists(zip_part_path(target)));
}

TEST(ShareZip, RefusesAnIdThatIsNoPlainName) {
  ModFixture mod;
  mod.write("a.txt", "a");
  // Covers the empty name, both dot names, each forbidden separator and a control character.
  for (const char* name : {"", ".", "..", "../up", "a/b", "a\\b", "c:", "bad\nline"}) {
    const fs::path target = mod.dir().parent_path() / "x.zip";
    auto written = pack_share_zip(mod.dir(), name, target, "");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().text(), "This mod has no usable id.");
    // The name is checked before the writer is created, so a refusal leaves nothing at the target.
    EXPECT_FALSE(fs::exists(target));
  }
  // Spaces, capitals and a leading underscore pass here, though check_part_name would report them.
  EXPECT_TRUE(is_usable_pack_name("better lights"));
  EXPECT_TRUE(is_usable_pack_name("_MyTool"));
}

TEST(ShareZip, AFailureLeavesAnEarlierTargetUnchanged) {
  ModFixture mod;
  const fs::path target = mod.dir().parent_path() / "keep.zip";
  std::ofstream(target) << "earlier";
  // The part sibling cannot be created: a folder stands in its place.
  fs::create_directories(zip_part_path(target) / "x");
  // Written after the blocked part path is set up, so the folder has something to pack and the
  // failure cannot be put down to an empty mod.
  mod.write("a.txt", "a");
  EXPECT_FALSE(pack_share_zip(mod.dir(), "keep", target, ""));
  // Reads the raw bytes, since the earlier content is plain text that read_zip could not open.
  std::ifstream in(target);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "earlier");
}

}  // namespace
}  // namespace kestrava
