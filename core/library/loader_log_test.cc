// The loader state of "status": version search and problem lines of the
// loader's log. The command itself is tested end to end (tests/e2e/status_test.py).
#include "core/library/loader_log.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/fileops.h"

namespace kestrava {
namespace {

TEST(LoaderLog, VersionPiecesAndTokens) {
  const struct {
    const char* line;
    std::optional<std::string> version;
  } cases[] = {
      {"Mod Loader version 1.4.2 started", "1.4.2"},
      {"Loader 0.9.12.1", std::nullopt},   // four parts
      {"loader 1.2 and 12345.678.90", std::nullopt},  // two parts; twelve bytes
      {"loader 2024.01.15", "2024.01.15"},  // ten bytes, three parts
      {"loader ...1.2.3...", "1.2.3"},      // dots trimmed at both ends
      {"loader 1..5", "1..5"},              // empty parts count
      {"loader v1.0.0-beta", "1.0.0"},
      {"loader \xc3\xa9" "3.2.1\xc3\xa9", "3.2.1"},  // a multi-byte separator
      {"loader", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_version_token(version_prefix(c.line)), c.version) << c.line;
  // The "a" closes an empty piece, "1.2.." is trimmed to "1.2", the lone "." between "b" and "c"
  // shrinks to nothing, and "3" ends the line.
  EXPECT_EQ(version_prefix("a1.2..b.c3"), (std::vector<std::string>{"", "1.2", "", "3"}));
  EXPECT_EQ(version_prefix(""), (std::vector<std::string>{""}));
}

TEST(LoaderLog, ProblemLinesAndLineSplitting) {
  const struct {
    const char* line;
    bool problem;
  } cases[] = {
      {"Conflict between a and b", true}, {"SKIPPED mod x", true}, {"refused", true}, {"an Error", true},
      {"failed to load", true},           {"file missing", true},  {"needs exactly 1 dll", true},
      {"all good", false},                {"exactly 2", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_problem_line(c.line), c.problem) << c.line;
  EXPECT_EQ(log_lines("a\r\nb\n\nc\r\n"), (std::vector<std::string>{"a", "b", "", "c"}));
  // A "\r" with no "\n" after it neither splits the line nor is dropped.
  EXPECT_EQ(log_lines("a\rb"), (std::vector<std::string>{"a\rb"}));
  EXPECT_TRUE(log_lines("").empty());
}

// Gives each test its own temporary game folder with a mods directory; the tests add the log and
// version.dll as they need them.
class LoaderState : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_temp_dir();
    // A fatal failure here keeps the test body from running on a folder that was never made.
    ASSERT_TRUE(made);
    temp_ = std::move(*made);
    game_ = make_game(temp_.path() / "game", {});
    // An ofstream doesn't create parent folders, so log() needs this one in place.
    fs::create_directories(game_.dir / "mods");
  }
  // Each call replaces the earlier log. The temporary stream closes at the end of the statement,
  // so the text is written out before the next read; binary mode keeps "\r\n" as given.
  void log(const std::string& text) { std::ofstream(game_.dir / "mods" / "modloader.log", std::ios::binary) << text; }
  void dll() { std::ofstream(game_.dir / "version.dll") << "MZ"; }
  TempDir temp_;
  Game game_;
};

TEST_F(LoaderState, VersionNeedsTheDllAndLooksAtTheLogsStart) {
  log("Mod Loader version 1.4.2 started\n");
  EXPECT_EQ(loader_version(game_), std::nullopt);  // no version.dll
  fs::create_directories(game_.dir / "version.dll");
  EXPECT_EQ(loader_version(game_), std::nullopt);  // a folder does not count
  // The folder has to go first, or dll() couldn't create a file of that name.
  fs::remove(game_.dir / "version.dll");
  dll();
  EXPECT_EQ(loader_version(game_), std::optional<std::string>("1.4.2"));

  // With 3990 filler bytes and a "\n", only 9 bytes of the second line fit, "loader 1.", whose
  // piece "1" has no dots. With 3980, all 12 bytes fit, ending at byte 3993.
  const struct {
    std::string log;
    std::string version;
  } cases[] = {
      {"", "installed"},
      {"version 1.2.3 without the word\nloader here\n", "installed"},
      {"1\n2\n3\n4\n5\n6\n7\n8\nloader 1.2.3\n", "installed"},  // the 9th line
      {"1\n2\n3\n4\n5\n6\n7\nloader 1.2.3\n", "1.2.3"},
      {"LOADER first 0.9.12.1\nloader then 2.0.1\r\n", "2.0.1"},
      {std::string(3990, 'x') + "\nloader 1.2.3", "installed"},  // past 4000 bytes
      {std::string(3980, 'x') + "\nloader 1.2.3", "1.2.3"},
  };
  for (const auto& c : cases) {
    log(c.log);
    EXPECT_EQ(loader_version(game_), std::optional<std::string>(c.version)) << c.log.substr(0, 60);
  }
  fs::remove(game_.dir / "mods" / "modloader.log");
  EXPECT_EQ(loader_version(game_), std::optional<std::string>("installed"));
  EXPECT_TRUE(loader_problem_lines(game_).empty());
}

TEST_F(LoaderState, ProblemLinesComeFromTheWholeLog) {
  // No version.dll: the lines are listed all the same.
  std::string text = "Loader 1.0.0\nmod a skipped\r\nfine\n" + std::string(5000, 'y') + "\nA Conflict \xff here\n";
  // The 5000-byte line pushes the conflict line beyond the 4000 bytes the version search looks at,
  // showing that this limit doesn't apply here.
  log(text);
  EXPECT_EQ(loader_problem_lines(game_),
            (std::vector<std::string>{"mod a skipped", "A Conflict \xef\xbf\xbd here"}));
  text.clear();
  for (int i = 0; i < 150; ++i) text += "error " + std::to_string(i) + "\n";
  log(text);
  const auto lines = loader_problem_lines(game_);
  // Fatal, so back() is never called on an empty vector.
  ASSERT_EQ(lines.size(), 100u);
  // Of the entries 0 to 149, 0 to 99 are kept: the cap favours the start of the log, not its end.
  EXPECT_EQ(lines.back(), "error 99");
}

}  // namespace
}  // namespace kestrava
