/*
 * Tests the settings file from text to disk, and the answer for an empty or filled game slot. The
 * parsing and writing tests work on strings alone. The disk tests run in a fixture that points
 * KESTRAVA_APPDATA at a temporary folder, so app_dir() and the calls built on it resolve inside
 * that folder. The variable belongs to the whole process, so these tests must not share a process
 * with other code that reads it at the same time.
 */
#include "app/app_state.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/fileops.h"

namespace kestrava {
namespace {

using OptPath = std::optional<std::filesystem::path>;

// A rejected text must empty both fields, not just the faulty one: with "/g" beside the profile
// value ["/p"], game_dir is expected empty too. The repeated "x" inside "extra" passes because
// parse_config counts duplicates only for its two known keys at the top level. The row of 100000
// nested brackets is valid JSON, so it reads as empty only through the depth check made before
// parsing.
TEST(ConfigFile, ReadsTheObjectAndArrayForms) {
  const struct {
    std::string text;
    OptPath game;
    OptPath profile;
  } cases[] = {
      {R"({"game_dir": "/g", "profile_dir": "/p"})", "/g", "/p"},
      {R"({"profile_dir": "/p", "game_dir": "/g"})", "/g", "/p"},
      {R"({"game_dir": "/g"})", "/g", std::nullopt},
      {R"({"game_dir": null, "profile_dir": "/p"})", std::nullopt, "/p"},
      {R"({"game_dir": "/g", "extra": {"x": 1, "x": 2}, "more": [1]})", "/g", std::nullopt},
      {" \n\t{\"game_dir\": \"/g\"}\r\n ", "/g", std::nullopt},
      {R"(["/g", null])", "/g", std::nullopt},
      {R"([null, "/p"])", std::nullopt, "/p"},
      {R"({})", std::nullopt, std::nullopt},
      // Everything below reads as empty.
      {R"({"game_dir": "/g", "game_dir": "/h"})", std::nullopt, std::nullopt},
      {R"({"profile_dir": "/p", "game_dir": "/g", "profile_dir": null})", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {R"({"game_dir": "/g"} {})", std::nullopt, std::nullopt},
      {R"({"game_dir": "/g"} x)", std::nullopt, std::nullopt},
      {R"({"game_dir": 5})", std::nullopt, std::nullopt},
      {R"({"game_dir": "/g", "profile_dir": ["/p"]})", std::nullopt, std::nullopt},
      {R"(["/g"])", std::nullopt, std::nullopt},
      {R"(["/g", "/p", null])", std::nullopt, std::nullopt},
      {R"(["/g", 1])", std::nullopt, std::nullopt},
      {R"("/g")", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"game_dir\": \"/g\"}", std::nullopt, std::nullopt},
      {"{\"game_dir\": \"/\xff\"}", std::nullopt, std::nullopt},
      {R"({"game_dir": "/g",})", std::nullopt, std::nullopt},
      {R"({"game_dir": "/g", "extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Config config = parse_config(c.text);
    EXPECT_EQ(config.game_dir, c.game) << c.text;
    EXPECT_EQ(config.profile_dir, c.profile) << c.text;
  }
}

TEST(ConfigFile, WritesBothKeysInOrder) {
  EXPECT_EQ(config_text(Config{std::nullopt, "/p/1"}).value(), "{\n  \"game_dir\": null,\n  \"profile_dir\": \"/p/1\"\n}");
  // Quotes are escaped, but the two bytes of the accented letter stay as they are: dump() writes
  // UTF-8 unless told to keep to ASCII.
  EXPECT_EQ(config_text(Config{"/g \"q\" \xc3\xa9", std::nullopt}).value(),
            "{\n  \"game_dir\": \"/g \\\"q\\\" \xc3\xa9\",\n  \"profile_dir\": null\n}");
  // The byte 0xFF never occurs in UTF-8. config_text has to catch it before dump(), which by
  // default throws on such a string instead of returning an error.
  auto bad = config_text(Config{"/g/\xff", std::nullopt});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

// Gives each test an empty data folder of its own and afterwards restores the variable to its
// former value, or unsets it if it had none.
class ConfigOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_temp_dir();
    ASSERT_TRUE(made);
    temp_ = std::move(*made);
    // Copied into a string because the pointer from getenv may go stale once setenv changes the
    // variable.
    old_ = std::getenv("KESTRAVA_APPDATA") ? std::optional<std::string>(std::getenv("KESTRAVA_APPDATA")) : std::nullopt;
    ::setenv("KESTRAVA_APPDATA", temp_.path().c_str(), 1);
  }
  void TearDown() override { old_ ? ::setenv("KESTRAVA_APPDATA", old_->c_str(), 1) : ::unsetenv("KESTRAVA_APPDATA"); }
  TempDir temp_;
  std::optional<std::string> old_;
};

TEST_F(ConfigOnDisk, SaveThenLoad) {
  EXPECT_EQ(app_dir(), temp_.path() / "Kestrava Companion");
  EXPECT_FALSE(load_config().game_dir);  // missing file
  ASSERT_TRUE(save_config(Config{"/g", "/p"}));
  const Config loaded = load_config();
  EXPECT_EQ(loaded.game_dir, OptPath("/g"));
  EXPECT_EQ(loaded.profile_dir, OptPath("/p"));
  // config_text refuses this path first, so save_config returns before write_atomic is reached.
  EXPECT_FALSE(save_config(Config{"/\xff", std::nullopt}));
  EXPECT_EQ(load_config().game_dir, OptPath("/g"));  // a failed save leaves the old file
}

// The two threads set different keys, starting from an empty file. If load and save were separate
// steps, both could read the empty Config and the later save would drop the other's key. Repeating
// the round gives that interleaving more chances, and paths such as "/g7" tell this round's values
// from an earlier one's.
TEST_F(ConfigOnDisk, ConcurrentUpdatesKeepEachOthersChange) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(save_config(Config{}));
    std::thread a([&] { (void)update_config([&](Config& c) { c.game_dir = "/g" + std::to_string(round); }); });
    std::thread b([&] { (void)update_config([&](Config& c) { c.profile_dir = "/p" + std::to_string(round); }); });
    a.join();
    b.join();
    const Config loaded = load_config();
    EXPECT_EQ(loaded.game_dir, OptPath("/g" + std::to_string(round)));
    EXPECT_EQ(loaded.profile_dir, OptPath("/p" + std::to_string(round)));
  }
}

TEST(RequireGame, AnswersTheCachedGameOrTheMessage) {
  std::optional<Game> slot;
  auto missing = require_game(slot);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Loam Vale was not found. Set its folder on the Game page.");
  slot = make_game("/g", {});
  auto found = require_game(slot);
  ASSERT_TRUE(found);
  // The pointer leads into slot itself, so it is good only while slot keeps its game.
  EXPECT_EQ((*found)->dir, "/g");
}

}  // namespace
}  // namespace kestrava
