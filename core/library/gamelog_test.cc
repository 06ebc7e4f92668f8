/*
 * Feeds single lines, short texts and file names to the parsing functions, then folders on disk to
 * read_game_log. Each LineCase states what one line must leave behind, and a single parameterised
 * test compares both the mods and the problems with it, so a line to be ignored must leave
 * neither. The file tests write into the log folder of a temporary profile that SetUp makes anew
 * for each test.
 */
#include "core/library/gamelog.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/fileops.h"
#include "tests/support/param_names.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// Starts from an empty log, so nothing carries over between texts.
GameLog parse(std::string_view text) {
  GameLog log;
  parse_game_log_text(text, log);
  return log;
}

struct LineCase {
  std::string line;
  // Without a value the line must leave no mod entry at all.
  std::optional<GameSays> recorded;  // for "Big Dozer" (or the name below)
  // Independent of recorded: a refusal whose name cannot be made out is still a problem.
  bool problem;
  std::string name = "Big Dozer";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. A failing case then shows its line.
void PrintTo(const LineCase& c, std::ostream* out) { *out << testing::PrintToString(c.line); }

class GameLogLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(GameLogLineTest, RecordsWhatTheLineSays) {
  const LineCase& c = GetParam();
  const GameLog log = parse(c.line + "\n");
  if (c.recorded) {
    // Fatal checks, because at() below throws when the name is missing.
    ASSERT_EQ(log.mods.size(), 1u);
    ASSERT_TRUE(log.mods.contains(c.name));
    EXPECT_EQ(log.mods.at(c.name), *c.recorded);
  } else {
    EXPECT_TRUE(log.mods.empty());
  }
  EXPECT_EQ(log.problems.size(), c.problem ? 1u : 0u);
  if (c.problem) {
    // The problem is the whole line, without the line feed added above.
    EXPECT_EQ(log.problems[0], c.line);
  }
}

// Several cases differ from a matching line in one detail. Without apostrophes no name is found, a
// final full stop keeps "switched off" from matching, and leading spaces break the "mod: " prefix.
// The colon in "C:\\mods" has no space after it, so the path is not cut there, and "mods/" has
// nothing after its slash to serve as a name.
INSTANTIATE_TEST_SUITE_P(
    Lines, GameLogLineTest,
    testing::Values(
        LineCase{"mod: loaded 'Big Dozer' (v1.2)", GameSays{"loaded", ""}, false},
        LineCase{"mod: loaded Big Dozer (v1.2)", std::nullopt, false},
        LineCase{"mod: loaded 'Big Dozer", GameSays{"loaded", ""}, false},
        LineCase{"mod: 'Big Dozer' is switched off", GameSays{"off", ""}, false},
        LineCase{"mod: 'Big Dozer' is switched off.", std::nullopt, false},
        LineCase{"mod: refused 'mods/Big Dozer': needs build 1234", GameSays{"refused", "needs build 1234"}, true},
        LineCase{"mod: refused 'C:\\mods\\Big Dozer'", GameSays{"refused", ""}, true},
        LineCase{"mod: refused 'mods/': broken", std::nullopt, true},
        LineCase{"mod: inactive 'Trailer': replaced by another mod", GameSays{"inactive", "replaced by another mod"},
                 true, "Trailer"},
        LineCase{"mod: loaded 'remote-mods/Big Dozer'", std::nullopt, false},
        LineCase{"mod: loaded", std::nullopt, false},
        LineCase{"mod: started 'Big Dozer'", std::nullopt, false},
        LineCase{"workshop mod 123 refused: wrong build", std::nullopt, true},
        LineCase{"workshop mod 123 loaded", std::nullopt, false},
        LineCase{"mod:", std::nullopt, false},
        LineCase{"  mod: loaded 'Big Dozer'", std::nullopt, false}),
    [](const testing::TestParamInfo<LineCase>& info) {
      // GoogleTest takes only unique names of ASCII letters, digits and underscores, so the raw
      // line cannot serve as one.
      return testing_names::numbered_name(info.index, info.param.line);
    });

TEST(GameLogTest, ReadsTheHeader) {
  // The first header gives a build, so the second must change nothing.
  GameLog log = parse("Loam Vale 1.4.2 (a1b2c3d, steam)\nLoam Vale 9.9 (zzz)\n");
  EXPECT_EQ(log.version, "1.4.2");
  EXPECT_EQ(log.build, "a1b2c3d");

  // A header without a build leaves later headers in play.
  log = parse("Loam Vale 1.4.1\r\nLoam Vale 1.4.2\u2003(b7)),\r\n");
  // The em space separates pieces like a plain space, and "(b7))," loses both closing brackets and
  // the comma.
  EXPECT_EQ(log.version, "1.4.2");
  EXPECT_EQ(log.build, "b7");

  // A second piece without an opening bracket is no build.
  log = parse("Loam Vale 1.4.2 a1b2c3d\n");
  EXPECT_EQ(log.version, "1.4.2");
  EXPECT_FALSE(log.build);

  log = parse("Loam Vale \nsomething else\n");
  EXPECT_FALSE(log.version);
  EXPECT_FALSE(log.build);

  // Empty brackets give an empty build, not a missing one.
  log = parse("Loam Vale 2 ()\n");
  EXPECT_EQ(log.build, "");
}

TEST(GameLogTest, LastLineAboutAModWinsAndProblemsAreCut) {
  std::string text = "mod: loaded 'Big Dozer'\nmod: refused 'Big Dozer': too old";  // no final line feed
  GameLog log = parse(text);
  EXPECT_EQ(log.mods.at("Big Dozer"), (GameSays{"refused", "too old"}));

  text.clear();
  // Every line names another mod, so the limit on problems can be told apart from the count of
  // mods.
  for (int i = 0; i < 250; ++i) text += "mod: refused 'm" + std::to_string(i) + "': x\n";
  log = parse(text);
  EXPECT_EQ(log.problems.size(), 200u);
  // m199 is the 200th line: the first problems are kept and the later ones dropped.
  EXPECT_EQ(log.problems.back(), "mod: refused 'm199': x");
  EXPECT_EQ(log.mods.size(), 250u);
}

TEST(GameLogTest, TimeFromTheFileName) {
  EXPECT_EQ(log_time_from_name("run.20250314-2107.log"), "2025-03-14 21:07");
  // The byte between date and time may be anything, and text after the minutes is ignored.
  EXPECT_EQ(log_time_from_name("run.20250314x2107extra.log"), "2025-03-14 21:07");
  EXPECT_EQ(log_time_from_name("run.log"), "");
  // "2025031-2107" has 12 bytes, one fewer than date, separator and time need.
  EXPECT_EQ(log_time_from_name("run.2025031-2107.log"), "");
  // Byte 4 inside a two-byte character.
  EXPECT_EQ(log_time_from_name("run.202\u00e90314-2107.log"), "");
}

TEST(GameLogTest, LogModName) {
  EXPECT_EQ(log_mod_name("'mods/Big Dozer': needs the loader"), "Big Dozer");
  EXPECT_EQ(log_mod_name("''x''"), "x");
  // The apostrophes go first, then everything up to the slash, which leaves nothing.
  EXPECT_FALSE(log_mod_name("'a/': y"));
  EXPECT_FALSE(log_mod_name(""));
}

class GameLogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    auto temp = make_temp_dir();
    ASSERT_TRUE(temp);
    temp_ = std::move(*temp);
    fs::create_directories(temp_.path() / "log");
  }
  void write(const std::string& name, const std::string& text) {
    // Binary mode keeps line feeds and the \xff byte below as written on every platform.
    std::ofstream(temp_.path() / "log" / name, std::ios::binary) << text;
  }
  TempDir temp_;
};

TEST_F(GameLogFileTest, ReadsTheNewestLog) {
  write("run.20250101-0900.log", "Loam Vale 1.0 (old)\n");
  // \xff is not valid UTF-8; its line must neither fail the reading nor add a mod.
  write("run.20250314-2107.log", "Loam Vale 1.1 (new)\nmod: loaded 'A'\n\xff\n");
  write("other.log", "Loam Vale 9 (no)\n");
  const auto log = read_game_log(temp_.path());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->file, (temp_.path() / "log" / "run.20250314-2107.log").string());
  EXPECT_EQ(log->when, "2025-03-14 21:07");
  EXPECT_EQ(log->build, "new");
  EXPECT_EQ(log->mods.size(), 1u);
}

TEST_F(GameLogFileTest, RunLogItselfCountsAndFoldersFailQuietly) {
  // One dot serves both the "run." and the ".log" test, so this name counts; it holds no time.
  write("run.log", "Loam Vale 1.0 (b)\n");
  auto log = read_game_log(temp_.path());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->when, "");
  // The folder's name sorts after "run.log", so it is chosen, cannot be read, and the good log is
  // not used instead.
  fs::create_directory(temp_.path() / "log" / "run.zzz.log");
  EXPECT_FALSE(read_game_log(temp_.path()));
}

TEST_F(GameLogFileTest, NothingWithoutALog) {
  EXPECT_FALSE(read_game_log(temp_.path()));
  EXPECT_FALSE(read_game_log(temp_.path() / "missing"));
  EXPECT_FALSE(read_game_log(fs::path()));
}

}  // namespace
}  // namespace kestrava
