// is_game_running against a real process named like the game. The suite's
// name ends in GameLock so ctest never runs it beside a test that relies on
// the game not running.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/base/fileops.h"
#include "core/library/game.h"
#include "core/library/game_running.h"

extern char** environ;

namespace kestrava {
namespace {

TEST(IsGameRunningGameLock, FollowsACopyOfSleepNamedLikeTheGame) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path game = temp->path() / "LoamVale.EXE";
  fs::copy_file("/bin/sleep", game);
  EXPECT_FALSE(is_game_running());
  std::string argv0 = game.string(), seconds = "60";
  char* argv[] = {argv0.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, game.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(is_game_running());
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(is_game_running());
}

}  // namespace
}  // namespace kestrava
