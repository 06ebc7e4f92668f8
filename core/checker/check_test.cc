/*
 * Runs check_mod_folder on real folders and compares the complete report: issue lines in order,
 * file count, byte total and the has_code mark. ModFolder builds the input and lines() flattens
 * the issues to text. The manifest picks the rules: those with a plain name or loader keys are
 * held to the loader's rules, those with format = 2 to the game's. The last two tests call the
 * name helpers and read_toml_file directly.
 */
#include "core/checker/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/formats/toml_read.h"

namespace kestrava {
namespace {

// A mod folder built from (relative path, bytes) pairs in a fresh temporary folder.
class ModFolder {
 public:
  ModFolder() : temp_(*make_temp_dir()) {}
  fs::path root() const { return temp_.path(); }
  // The mod sits one level below the temporary root, so a test can put files next to it that are
  // outside the mod yet really exist. The folder appears with the first file() or folder() call.
  fs::path dir() const { return temp_.path() / "mod"; }
  ModFolder& file(const std::string& rel, std::string_view bytes) {
    const fs::path path = dir() / rel;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are written
    // before the next call. The view's length is used, so bytes after a NUL are kept.
    std::ofstream(path, std::ios::binary) << bytes;
    return *this;
  }
  ModFolder& folder(const std::string& rel) {
    fs::create_directories(dir() / rel);
    return *this;
  }

 private:
  TempDir temp_;
};

// Each issue as "level|file|text", in report order.
std::vector<std::string> lines(const Report& report) {
  std::vector<std::string> out;
  for (const Issue& issue : report.issues) out.push_back(std::string(level_word(issue.level)) + "|" + issue.file + "|" + issue.text);
  return out;
}

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// The folder holds an .exe that starts with "MZ", yet without a manifest no program is reported
// and has_code stays false. The totals still count: 2 files with 4 + 6 = 10 bytes.
TEST(CheckModFolder, WithoutAManifestOnlyItsAbsenceIsReported) {
  ModFolder mod;
  mod.file("tool.exe", "MZ12").file("sub/a.bin", "123456");
  const Report report = check_mod_folder(mod.dir());
  EXPECT_EQ(lines(report), Lines{"error|mod.toml|This file is missing."});
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(report.bytes, 10u);
  EXPECT_FALSE(report.has_code);

  const Report nowhere = check_mod_folder(mod.root() / "nowhere");
  EXPECT_EQ(lines(nowhere), Lines{"error|mod.toml|This file is missing."});
  EXPECT_EQ(nowhere.files, 0u);
}

TEST(CheckModFolder, ManifestReadingFailures) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string issue;
  };
  // An empty issue means the manifest must be read without complaint. The UTF-16 text needs its
  // length of 12 spelled out, because it is full of NUL bytes that would otherwise end it after
  // the first letter.
  const Case cases[] = {
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" "name = \"x\"\n", ""},
      {"UTF-16", std::string("\xFF\xFEn\0=\0\"\0x\0\"\0", 12), "error|mod.toml|Not saved as UTF-8 text."},
      {"not TOML", "name = = 1\n", "error|mod.toml|Not valid TOML: "},
  };
  for (const Case& c : cases) {
    ModFolder mod;
    // run.bat serves as a probe: its warning appears when the manifest was read, and must be
    // absent when reading failed.
    mod.file("mod.toml", c.bytes).file("run.bat", "x");
    const Report report = check_mod_folder(mod.dir());
    if (c.issue.empty()) {
      EXPECT_EQ(lines(report), Lines{"warning|run.bat|A program or script the Mod Loader does not need. Be careful with this one."})
          << c.name;
      continue;
    }
    ASSERT_EQ(report.issues.size(), 1u) << c.name;
    // Only the start is compared, because the parser's own words follow the colon.
    EXPECT_TRUE(lines(report)[0].starts_with(c.issue)) << c.name << ": " << lines(report)[0];
    EXPECT_FALSE(report.has_code) << c.name;
  }
}

TEST(CheckModFolder, AHugeManifestIsRefusedUnread) {
  ModFolder mod;
  mod.file("mod.toml", "name = \"x\"\n");
  // truncate extends the small file to 3 GiB without writing the data. That size does not fit a
  // signed 32-bit number, so the byte total is tested as well.
  ASSERT_EQ(::truncate((mod.dir() / "mod.toml").c_str(), 3ll * 1024 * 1024 * 1024), 0);
  const Report report = check_mod_folder(mod.dir());
  EXPECT_EQ(lines(report), Lines{"error|mod.toml|Over 8 MB, too big to read as TOML."});
  EXPECT_EQ(report.bytes, 3ull * 1024 * 1024 * 1024);
}

TEST(CheckModFolder, ProgramFilesByExtensionOrMzStart) {
  // x.DLL is empty and found by its extension in any case, readme.txt by its first two bytes.
  // "one" holds a single M, too short for the mark. Under the loader's rules a DLL is only a note,
  // so it sorts after both warnings.
  ModFolder loader;
  loader.file("mod.toml", "name = \"tools\"\n")
      .file("x.DLL", "")
      .file("bin/run.bat", "echo")
      .file("readme.txt", "MZ and more")
      .file("one", "M")
      .file("notes.md", "plain");
  const Report report = check_mod_folder(loader.dir());
  EXPECT_EQ(lines(report),
            (Lines{"warning|bin/run.bat|A program or script the Mod Loader does not need. Be careful with this one.",
                   "warning|readme.txt|A program or script the Mod Loader does not need. Be careful with this one.",
                   "note|x.DLL|Runs its own code on your PC. Only use it if you trust who made it."}));
  EXPECT_TRUE(report.has_code);

  // With format = 2 the DLL gets the same warning as the batch file, and path order alone decides
  // which comes first.
  ModFolder game;
  game.file("mod.toml", "format = 2\n").file("x.DLL", "").file("run.bat", "");
  // Not const, because the manifest's own issues are erased below.
  Report game_report = check_mod_folder(game.dir());
  // Only the program findings: the manifest rules have their own say here.
  std::erase_if(game_report.issues, [](const Issue& issue) { return issue.file == "mod.toml"; });
  EXPECT_EQ(lines(game_report),
            (Lines{"warning|run.bat|The game's mod format has no use for programs. This file should not be here.",
                   "warning|x.DLL|The game's mod format has no use for programs. This file should not be here."}));
  EXPECT_TRUE(game_report.has_code);
}

// The check lists its top folder once for both the walk and the top-level
// rule: what it counts and marks must be what walk_files answers (links and
// a FIFO skipped, nested folders walked, path order), and the top-level
// rule still sees links to folders as folders. A mod.toml of many rows takes
// the road where it is parsed during the walk; the answer is the same.
TEST(CheckModFolder, CountsAndMarksTheFilesTheWalkAnswers) {
  for (const size_t extra_rows : {size_t{0}, size_t{600}}) {
    ModFolder mod;
    std::string manifest = "name = \"tools\"\n";
    // 600 rows of 46 bytes make a manifest of about 27 KB. They are comments, so its meaning stays
    // the same.
    for (size_t i = 0; i < extra_rows; ++i) manifest += "# a long comment line that makes the file big\n";
    // The similar names test the order. Paths compare part by part, so folder "a" comes before "a
    // b" and "a.b", although a space and a dot both sort before a slash in plain text.
    mod.file("mod.toml", manifest)
        .file("a.exe", "")
        .file("a b/c.exe", "12")
        .file("a.b/c.exe", "123")
        .file("a/b/c.exe", "1234")
        .file("a/b.exe", "12345")
        .file("z.txt", "MZ");
    // The two links and the FIFO all sit at the top level. They must be missing from the issues,
    // the count and the byte total, although two of them end in .exe.
    fs::create_symlink(mod.dir() / "a.exe", mod.dir() / "link.exe");
    fs::create_directory_symlink(mod.dir() / "a", mod.dir() / "linked");
    ASSERT_EQ(::mkfifo((mod.dir() / "pipe.exe").c_str(), 0600), 0);
    const std::vector<fs::path> walked = walk_files(mod.dir());
    uint64_t bytes = 0;
    for (const fs::path& file : walked) bytes += fs::file_size(file);
    const Report report = check_mod_folder(mod.dir());
    EXPECT_EQ(report.files, walked.size()) << extra_rows;
    EXPECT_EQ(report.bytes, bytes) << extra_rows;
    constexpr std::string_view kWarning = "|A program or script the Mod Loader does not need. Be careful with this one.";
    Lines expected;
    for (const char* file : {"a/b/c.exe", "a/b.exe", "a b/c.exe", "a.b/c.exe", "a.exe", "z.txt"})
      expected.push_back("warning|" + std::string(file) + std::string(kWarning));
    EXPECT_EQ(lines(report), expected) << extra_rows;
  }

  ModFolder game;
  game.file("mod.toml", "format = 2\n").file("sub/x.toml", "").file("work.blend", "");
  fs::create_directory_symlink(game.dir() / "sub", game.dir() / "linked");
  Lines top;
  for (const std::string& line : lines(check_mod_folder(game.dir()))) {
    // This manifest has nothing but its format, so errors about mod.toml itself are left out of
    // the comparison.
    if (!line.starts_with("error|mod.toml|")) top.push_back(line);
  }
  EXPECT_EQ(top, (Lines{"warning|linked|The game ignores folders inside a mod.",
                        "warning|sub|The game ignores folders inside a mod.",
                        "note|work.blend|A work file the game does not use. Leave it out to keep the download small."}));
}

// The files the rules read (machine files, meshes, sounds) get their program
// mark from those bytes; the rest, and a machine file too big to be read,
// from a read of their own. The findings are the same either way.
TEST(CheckModFolder, ProgramMarkOfFilesTheRulesRead) {
  ModFolder mod;
  // a.toml and b.toml are named as items, and b.toml leads on to the two meshes and the sound.
  // sub/a.toml is named by nobody and shares its file name with a.toml, so marks kept by bare name
  // would mix the two up.
  mod.file("mod.toml",
           "format = 2\nid = \"m\"\nname = \"M\"\n"
           "[[item]]\nid = \"a\"\nfile = \"a.toml\"\n[[item]]\nid = \"b\"\nfile = \"b.toml\"\n"
           "[[item]]\nid = \"big\"\nfile = \"big.toml\"\n")
      .file("a.toml", "MZ is no TOML")
      .file("b.toml",
            "name = \"B\"\n[model]\nfile = \"m.mesh\"\nrig = \"c.mesh\"\n[[horn]]\nsound = \"horn.wav\"\n")
      .file("big.toml", "MZ" + std::string(kMaxTomlFileBytes, '#'))
      .file("m.mesh", "MZQMSH")
      .file("c.mesh", "QMSH")
      .file("horn.wav", "MZ, not RIFF")
      .file("sub/a.toml", "MZ");
  const Report report = check_mod_folder(mod.dir());
  std::vector<std::string> programs;
  for (const Issue& issue : report.issues) {
    if (issue.text.starts_with("The game's mod format has no use for programs")) programs.push_back(issue.file);
  }
  // c.mesh is the counterexample: it is read through the same rule as m.mesh but begins with QMSH,
  // so it must not be listed.
  EXPECT_EQ(programs, (Lines{"a.toml", "big.toml", "horn.wav", "m.mesh", "sub/a.toml"}));
  EXPECT_TRUE(report.has_code);
}

TEST(CheckModFolder, LoaderRules) {
  struct Case {
    const char* name;
    const char* manifest;
    Lines issues;
  };
  // Backslashes are escaped twice, once for C++ and once for TOML, so the value read is
  // data\a.txt. A needed path that is a folder counts as missing. The text "skip" takes no number,
  // so the three tables after it are #1 to #3. Build ids may use capitals: seven hex digits pass,
  // six do not, nor does a seventh character x. Entries of the wrong type, such as 3 or 12345678,
  // are ignored.
  const Case cases[] = {
      {"needed files in the base folder", "needs = [\"data/a.txt\", \"data/dir\", \"gone.txt\", 3]\n",
       {"error|mod.toml|Needs the file data/dir, which is not in the mod.",
        "error|mod.toml|Needs the file gone.txt, which is not in the mod."}},
      {"needs with Windows separators", "needs = [\"data\\\\a.txt\", \"data\\\\..\\\\..\\\\outside.txt\"]\n",
       {"error|mod.toml|Needs the file data\\..\\..\\outside.txt, which is not in the mod."}},
      {"needs as one string is ignored", "needs = \"gone.txt\"\n", {}},
      {"needs outside the mod count as missing", "needs = [\"../outside.txt\", \"data/../../outside.txt\"]\n",
       {"error|mod.toml|Needs the file ../outside.txt, which is not in the mod.",
        "error|mod.toml|Needs the file data/../../outside.txt, which is not in the mod."}},
      {"a NUL cuts no name short", "needs = [\"data/a.txt\\u0000.exe\"]\n",
       {"error|mod.toml|Needs the file data/a.txt\0.exe, which is not in the mod."s}},
      {"site edits count tables only",
       "site_edit = [\"skip\", {file = \"a\", find = \"x\"}, {file = \"\", append = \"\"}, {file = 3, find = \"y\"}]\n",
       {"error|mod.toml|[[site_edit]] #2 names no file.", "error|mod.toml|[[site_edit]] #2 needs find or append.",
        "error|mod.toml|[[site_edit]] #3 names no file."}},
      {"game builds", "game = [\"1a2b3c4\", \"1A2B3C4D\", \"1a2b3c\", \"1a2b3cx\", 12345678]\n",
       {"error|mod.toml|game = \"1a2b3c\" is not a build id of at least 7 digits.",
        "error|mod.toml|game = \"1a2b3cx\" is not a build id of at least 7 digits."}},
      {"one game build as text", "game = \"abc\"\n",
       {"error|mod.toml|game = \"abc\" is not a build id of at least 7 digits."}},
  };
  for (const Case& c : cases) {
    ModFolder mod;
    mod.file("mod.toml", c.manifest).file("data/a.txt", "a").folder("data/dir");
    // The file really exists beside the mod, so the expected "not in the mod" can only come from
    // refusing to leave the folder, not from a failed lookup.
    std::ofstream(mod.root() / "outside.txt") << "outside";
    EXPECT_EQ(lines(check_mod_folder(mod.dir())), c.issues) << c.name;
  }
}

TEST(CheckModFolder, AnAbsoluteNeedsPathIsNeverProbed) {
  ModFolder mod;
  std::ofstream(mod.root() / "outside.txt") << "outside";
  // Joining an absolute path to a folder with the / operator of std::filesystem drops the folder,
  // so a simple lookup would find this existing file.
  const std::string outside = (mod.root() / "outside.txt").string();
  mod.file("mod.toml", "needs = [\"" + outside + "\"]\n");
  EXPECT_EQ(lines(check_mod_folder(mod.dir())),
            Lines{"error|mod.toml|Needs the file " + outside + ", which is not in the mod."});
}

TEST(CheckModFolder, AnOverrideFolderIsTheBaseOfNeededFiles) {
  ModFolder mod;
  // override/data/a.txt is first made as a folder. The needed file then counts as missing although
  // data/a.txt exists at the top, which shows that the override folder alone is searched.
  mod.file("mod.toml", "needs = [\"data/a.txt\"]\n").file("data/a.txt", "a").folder("override/data/a.txt");
  EXPECT_EQ(lines(check_mod_folder(mod.dir())), Lines{"error|mod.toml|Needs the file data/a.txt, which is not in the mod."});
  // The folder is empty, so remove can delete it and make room for a real file of that name.
  fs::remove(mod.dir() / "override/data/a.txt");
  mod.file("override/data/a.txt", "b");
  EXPECT_EQ(lines(check_mod_folder(mod.dir())), Lines{});
}

TEST(CheckModFolder, OfficialSubModsAreCheckedUnderTheirOwnPrefix) {
  ModFolder mod;
  mod.file("mod.toml", "name = \"main\"\n")
      .file("official/extra/mod.toml", "game = \"bad\"\n")
      .file("official/extra/helper.exe", "")
      .file("official/extra/official/inner/mod.toml", "needs = [\"x\"]\n")
      .file("official/plain/readme.txt", "no manifest here");
  const Report report = check_mod_folder(mod.dir());
  // helper.exe is expected twice, as it lies both in the main mod and in the sub-mod "extra".
  // official/plain has no manifest and gets no issue for that.
  EXPECT_EQ(lines(report),
            (Lines{"error|official/extra/mod.toml|game = \"bad\" is not a build id of at least 7 digits.",
                   "error|official/extra/official/inner/mod.toml|Needs the file x, which is not in the mod.",
                   "warning|official/extra/helper.exe|A program or script the Mod Loader does not need. Be careful "
                   "with this one.",
                   "warning|official/extra/helper.exe|A program or script the Mod Loader does not need. Be careful "
                   "with this one."}));
  // Each file counts once, however many nested mods contain it: three manifests, the helper and
  // the readme.
  EXPECT_EQ(report.files, 5u);
}

TEST(CheckModFolder, LinksInOfficialAreNotFollowed) {
  ModFolder mod;
  mod.file("mod.toml", "game = \"bad\"\n");
  fs::create_directories(mod.dir() / "official");
  // The target is relative to the link's own folder, so ".." leads back to the mod itself.
  // Following either link would repeat the manifest's error under official/.
  fs::create_directory_symlink("..", mod.dir() / "official" / "loop");
  fs::create_directory_symlink(mod.dir(), mod.dir() / "official" / "again");
  const Report report = check_mod_folder(mod.dir());
  EXPECT_EQ(lines(report), Lines{"error|mod.toml|game = \"bad\" is not a build id of at least 7 digits."});

  ModFolder outer;
  outer.file("mod.toml", "name = \"outer\"\n");
  // Here the official folder is itself a link to a mod with a bad manifest. No issue may come
  // through it.
  fs::create_directory_symlink(mod.dir(), outer.dir() / "official");
  EXPECT_EQ(lines(check_mod_folder(outer.dir())), Lines{});
}

TEST(CheckModFolder, DeepOfficialNestingEnds) {
  ModFolder mod;
  std::string rel;
  for (int depth = 0; depth < 20; ++depth) {
    // Every level's manifest is good for exactly one error, so the number of issues tells how many
    // manifests were checked.
    mod.file(rel + "mod.toml", "game = \"bad\"\n");
    rel += "official/n/";
  }
  const Report report = check_mod_folder(mod.dir());
  EXPECT_EQ(report.issues.size(), 9u);  // the mod and eight levels below it
}

TEST(CheckModFolder, NamesThatAreNotUtf8BecomeReplacementCharacters) {
  ModFolder mod;
  // Needs a file system that accepts any byte in a name, as those on Linux usually do. The
  // extension is still recognised behind the bad byte.
  mod.file("mod.toml", "name = \"x\"\n").file("bad\xFF.sh", "");
  const Report report = check_mod_folder(mod.dir());
  ASSERT_EQ(report.issues.size(), 1u);
  EXPECT_EQ(report.issues[0].file, "bad\xEF\xBF\xBD.sh");
  EXPECT_NE(check_report_pretty(report).find("bad\xEF\xBF\xBD.sh"), std::string::npos);
}

TEST(CheckHelpers, NamesAndExtensions) {
  // A dot at the very start opens no extension, so ".cfg" has none while ".a.b" has "b". A dot in
  // a folder's name does not count either.
  const std::pair<const char*, const char*> extensions[] = {
      {"a/Model.TOML", "toml"}, {"archive.tar.GZ", "gz"}, {"noext", ""}, {".cfg", ""},
      {"..", ""},               {"a.", ""},               {".a.b", "b"},  {"dir.d/file", ""},
  };
  for (const auto& [path, ext] : extensions) EXPECT_EQ(lower_extension(path), ext) << path;
  EXPECT_EQ(file_name_text("a/b.toml"), "b.toml");
  EXPECT_EQ(file_name_text("a/\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(file_name_text(""), "");
  for (const char* plain : {"a.toml", ".toml", "...", "x y"}) EXPECT_TRUE(is_plain_file_name(plain)) << plain;
  // The explicit length of 8 keeps the NUL inside the last view; built from a plain literal, it
  // would be just "a" and pass as a good name.
  for (std::string_view bad : {std::string_view(""), std::string_view(".."), std::string_view("a/b"),
                               std::string_view("a\\b"), std::string_view("c:x"), std::string_view("a\0b.toml", 8)})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  EXPECT_TRUE(is_program_extension("asi"));
  // The helper expects an extension that is already in lower case, as lower_extension gives it.
  EXPECT_FALSE(is_program_extension("DLL"));
}

TEST(ReadTomlFile, AddsOneIssueNamedByTheFile) {
  ModFolder mod;
  mod.file("truck.toml", "a = [\n");
  std::vector<Issue> issues;
  EXPECT_FALSE(read_toml_file(mod.dir() / "truck.toml", issues));
  // The same list is passed again, so the two issues also show that a failed read adds to what is
  // there instead of replacing it.
  EXPECT_FALSE(read_toml_file(mod.dir() / "gone.toml", issues));
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].file, "truck.toml");
  EXPECT_TRUE(issues[0].text.starts_with("Not valid TOML: ")) << issues[0].text;
  EXPECT_EQ(issues[1].file, "gone.toml");
  EXPECT_EQ(issues[1].text, "This file is missing.");
}

}  // namespace
}  // namespace kestrava
