// The Linux platform layer against real processes: copies of /bin/sleep as
// fake programs, a fake xdg-open on PATH that records its arguments.
#include "core/base/platform.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fileops.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace kestrava::platform {
namespace {

using testing_files::read_file;

// A started /bin/sleep (or a copy), killed and reaped on destruction.
class SleepingProcess {
 public:
  SleepingProcess(const std::string& program, std::string argv0) {
    std::string seconds = "60";
    char* argv[] = {argv0.data(), seconds.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~SleepingProcess() {
    kill();
    reap();
  }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  void reap() {
    if (pid_ <= 0) return;
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 400; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Image names unique to this run, so parallel tests never see them as theirs.
// Kept within 15 characters: the kernel's process name holds no more.
std::string unique_image(const char* tag) {
  return std::string(tag) + std::to_string(::getpid() % 100000) + ".exe";
}

TEST(ProcessList, FindsAProcessByNameOrArgv0InAnyCase) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  const std::string by_name = unique_image("kn");
  const fs::path copy = temp->path() / by_name;
  fs::copy_file("/bin/sleep", copy);
  const std::string by_argv0 = unique_image("ka");

  EXPECT_EQ(game_process_running(by_name), std::optional<bool>(false));
  {
    SleepingProcess named(copy, copy.string());
    // The name the kernel gives the process is the copy's file name.
    EXPECT_EQ(game_process_running(by_name), std::optional<bool>(true));
    std::string upper = by_name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(game_process_running(upper), std::optional<bool>(true));
    // Ended but not yet reaped: the name stays in the process list, the
    // program no longer runs.
    named.kill();
    for (int i = 0; i < 200 && game_process_running(by_name) == std::optional<bool>(true); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(game_process_running(by_name), std::optional<bool>(false));
  }
  EXPECT_EQ(game_process_running(by_name), std::optional<bool>(false));
  {
    // Under Proton the process is a loader whose argv[0] is the Windows path.
    SleepingProcess proton("/bin/sleep", "Z:\\Games\\Loam\\" + by_argv0);
    EXPECT_EQ(game_process_running(by_argv0), std::optional<bool>(true));
    SleepingProcess unix_path("/bin/sleep", "/games/" + by_name + ".bak");
    EXPECT_EQ(game_process_running(by_name), std::optional<bool>(false));
  }
  EXPECT_EQ(game_process_running(by_argv0), std::optional<bool>(false));
}

TEST(RunChild, CapturesStdoutAndExitStatus) {
  ::setenv("KESTRAVA_TEST_KEPT", "kept", 1);
  ::setenv("KESTRAVA_TEST_REPLACED", "old", 1);
  struct Case {
    const char* script;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
    int status;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", {}, "out\n", 3},
      {"cat; echo done", {}, "done\n", 0},  // standard input is empty
      {"printf '%s %s %s' \"$KESTRAVA_TEST_KEPT\" \"$KESTRAVA_TEST_REPLACED\" \"$KESTRAVA_TEST_NEW\"",
       {{"KESTRAVA_TEST_REPLACED", "new"}, {"KESTRAVA_TEST_NEW", "added"}},
       "kept new added",
       0},
      {"env | grep -c '^KESTRAVA_TEST_REPLACED='", {{"KESTRAVA_TEST_REPLACED", "new"}}, "1\n", 0},
      {"kill -9 $$", {}, "", -1},  // ended by a signal
      {"head -c 200000 /dev/zero", {}, std::string(200000, '\0'), 0},
  };
  for (const auto& c : cases) {
    auto result = run_child("sh", {"sh", "-c", c.script}, c.env);
    ASSERT_TRUE(result) << c.script << ": " << result.error().text();
    EXPECT_EQ(result->stdout_text, c.out) << c.script;
    EXPECT_EQ(result->exit_status, c.status) << c.script;
  }
  ::unsetenv("KESTRAVA_TEST_KEPT");
  ::unsetenv("KESTRAVA_TEST_REPLACED");
}

TEST(RunChild, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> argv = {"printf", "%s|", "a b", "$(echo no)", "'\"", ""};
  auto result = run_child("printf", argv, {});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->stdout_text, "a b|$(echo no)|'\"||");
}

// A sink that has read enough ends a child that would write for ever; one
// that reads to the end sees every byte once, in order.
TEST(RunChild, ASinkThatStopsEndsTheChild) {
  uint64_t seen = 0;
  auto stopped = run_child("yes", {"yes"}, {}, [&seen](std::string_view piece) {
    seen += piece.size();
    return seen < (1u << 20);
  });
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(stopped->exit_status, -1);  // killed
  EXPECT_GE(seen, 1u << 20);
  EXPECT_TRUE(stopped->stdout_text.empty());

  std::string all;
  auto whole = run_child("sh", {"sh", "-c", "seq 1 100000"}, {}, [&all](std::string_view piece) {
    all.append(piece);
    return true;
  });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->exit_status, 0);
  EXPECT_EQ(all.size(), 588895u);
  EXPECT_TRUE(all.starts_with("1\n2\n") && all.ends_with("\n99999\n100000\n"));
}

TEST(RunChild, MissingProgramFails) {
  auto result = run_child("/nonexistent/kestrava-nothing", {"kestrava-nothing"}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "No such file or directory (os error 2)");
}

TEST(RunChild, ParallelChildrenDoNotHoldEachOthersPipes) {
  // A slow child running beside a quick one: each run answers its own output,
  // and the quick one answers long before the slow one ends.
  Result<ChildResult> slow_result;
  std::thread slow([&] { slow_result = run_child("sh", {"sh", "-c", "sleep 3; echo slow"}, {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  auto quick = run_child("sh", {"sh", "-c", "sleep 0.2 & echo quick"}, {});
  const auto took = std::chrono::steady_clock::now() - start;
  slow.join();
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->stdout_text, "quick\n");
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  ASSERT_TRUE(slow_result);
  EXPECT_EQ(slow_result->stdout_text, "slow\n");
}

class DefaultHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_temp_dir();
    ASSERT_TRUE(made);
    temp_ = std::move(*made);
    bin_ = temp_.path() / "bin";
    fs::create_directories(bin_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // A fake opener that records one argument a line, then waits for "release"
  // (at most ten seconds) before it ends.
  void install_fake(const std::string& name) {
    const fs::path script = bin_ / name;
    std::ofstream(script) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (temp_.path() / "args.tmp").string() << "'\n"
                          << "mv '" << (temp_.path() / "args.tmp").string() << "' '"
                          << (temp_.path() / "args").string() << "'\n"
                          << "i=0; while [ ! -e '" << (temp_.path() / "release").string()
                          << "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                          << "touch '" << (temp_.path() / "done").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", bin_.c_str(), 1);
  }

  TempDir temp_;
  fs::path bin_;
  std::string old_path_;
};

TEST_F(DefaultHandler, HandsTheTargetToXdgOpenAsOneArgument) {
  install_fake("xdg-open");
  const std::string target = "/tmp/a folder; $(touch x) `id` 'q'";
  ASSERT_TRUE(open_with_default_handler(target));
  // Answered while the opener still runs: the desktop program is not awaited.
  EXPECT_FALSE(fs::exists(temp_.path() / "done"));
  ASSERT_TRUE(wait_for_file(temp_.path() / "args"));
  EXPECT_EQ(read_file(temp_.path() / "args"), target + "\n");
  std::ofstream(temp_.path() / "release") << "";
  EXPECT_TRUE(wait_for_file(temp_.path() / "done"));
}

TEST_F(DefaultHandler, FallsBackToGioWhenXdgOpenIsMissing) {
  install_fake("gio");
  ASSERT_TRUE(open_with_default_handler("steam://run/1"));
  ASSERT_TRUE(wait_for_file(temp_.path() / "args"));
  EXPECT_EQ(read_file(temp_.path() / "args"), "open\nsteam://run/1\n");
  std::ofstream(temp_.path() / "release") << "";
}

// What the program sets for itself (rendering settings of the window) must
// not reach a file manager or browser it starts, nor the Steam child; a
// value the user had set reaches them unchanged.
TEST_F(DefaultHandler, ChildrenGetTheEnvironmentTheProgramWasStartedWith) {
  ::setenv("KESTRAVA_TEST_USER_SET", "user", 1);
  set_own_variable("KESTRAVA_TEST_OWN", "1");
  set_own_variable("KESTRAVA_TEST_USER_SET", "1");
  EXPECT_STREQ(std::getenv("KESTRAVA_TEST_OWN"), "1");
  EXPECT_STREQ(std::getenv("KESTRAVA_TEST_USER_SET"), "user");
  const std::string show = "printf '%s|%s' \"${KESTRAVA_TEST_OWN-unset}\" \"${KESTRAVA_TEST_USER_SET-unset}\"";

  auto child = run_child("sh", {"sh", "-c", show}, {});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->stdout_text, "unset|user");
  // An extra variable of the same name is the caller's own choice.
  child = run_child("sh", {"sh", "-c", show}, {{"KESTRAVA_TEST_OWN", "given"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->stdout_text, "given|user");

  const fs::path seen = temp_.path() / "env";
  std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\n" << show << " > '" << seen.string() << ".tmp'\n"
                                   << "mv '" << seen.string() << ".tmp' '" << seen.string() << "'\n";
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  ASSERT_TRUE(open_with_default_handler("/tmp"));
  ASSERT_TRUE(wait_for_file(seen));
  EXPECT_EQ(read_file(seen), "unset|user");
  ::unsetenv("KESTRAVA_TEST_USER_SET");
}

TEST_F(DefaultHandler, FailsWhenNoOpenerIsInstalled) {
  ::setenv("PATH", bin_.c_str(), 1);
  auto opened = open_with_default_handler("/tmp");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "No such file or directory (os error 2)");
}

// A restore is refused when the backup is larger than this figure, so it must
// be bytes, and what an unprivileged writer may use, as the file system
// itself counts it (other writers on the disk move it a little meanwhile).
TEST(FreeDiskBytes, AgreesWithTheFileSystemsOwnFigure) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp);
  constexpr uintmax_t kMargin = 256ull << 20;
  const uintmax_t before = fs::space(temp->path()).available;
  const auto free = free_disk_bytes(temp->path());
  const uintmax_t after = fs::space(temp->path()).available;
  ASSERT_TRUE(free);
  EXPECT_GE(*free + kMargin, std::min(before, after));
  EXPECT_LE(*free, std::max(before, after) + kMargin);
  EXPECT_FALSE(free_disk_bytes(temp->path() / "missing"));
}

// The limit is set and the figure read in a child, so the test program's
// own threads never run under it.
TEST(AddressSpaceHeadroom, IsNothingWithoutALimitAndTheLimitLessWhatIsMappedUnderOne) {
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(platform::address_space_headroom(), std::nullopt);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A bound far above what is mapped: the headroom is the bound less the
    // mapped size, so it lies below the bound, and mapping more shrinks it.
    struct rlimit bound {};
    bound.rlim_cur = bound.rlim_max = 64ull << 30;
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(2);
    const std::optional<uint64_t> before = platform::address_space_headroom();
    if (!before || *before >= bound.rlim_cur || *before < (1ull << 30)) ::_exit(3);
    std::vector<char> block(64 << 20, 1);
    const std::optional<uint64_t> after = platform::address_space_headroom();
    if (!after || *after + (60 << 20) > *before || block[12345] != 1) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CurrentExecutable, IsThisTestProgram) {
  EXPECT_EQ(fs::path(current_executable()).filename(), "kestrava_tests");
}

// Each opener is waited for; one that fails passes the target to the next,
// and the answer is the last failure of an opener that ran.
TEST_F(DefaultHandler, TriesTheNextOpenerWhenOneFailsAndAnswersTheLastError) {
  struct Case {
    int xdg_status;  // -1: not installed
    int gio_status;
    const char* error;  // null: success
    const char* called;
  };
  const Case cases[] = {
      {0, 1, nullptr, "xdg-open\n"},
      {3, 0, nullptr, "xdg-open\ngio\n"},
      // Each status xdg-open documents is named.
      {1, -1, "xdg-open: error in command line syntax (ended with status 1)", "xdg-open\n"},
      {2, -1, "xdg-open: the file or folder does not exist (ended with status 2)", "xdg-open\n"},
      {3, -1, "xdg-open: no program to open it with was found (ended with status 3)", "xdg-open\n"},
      {4, -1, "xdg-open: opening it failed (ended with status 4)", "xdg-open\n"},
      {4, 1, "gio ended with status 1", "xdg-open\ngio\n"},
      {-1, 2, "gio ended with status 2", "gio\n"},
      {7, -1, "xdg-open ended with status 7", "xdg-open\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.xdg_status) + " " + std::to_string(c.gio_status));
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    const fs::path calls = temp_.path() / "calls";
    fs::remove(calls);
    for (const auto& [name, status] : {std::pair{"xdg-open", c.xdg_status}, std::pair{"gio", c.gio_status}}) {
      if (status < 0) continue;
      const fs::path script = bin_ / name;
      std::ofstream(script) << "#!/bin/sh\necho " << name << " >> '" << calls.string() << "'\nexit " << status << "\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    ::setenv("PATH", bin_.c_str(), 1);
    const auto opened = open_with_default_handler("/tmp");
    if (c.error) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().text(), c.error);
    } else {
      EXPECT_TRUE(opened) << opened.error().text();
    }
    EXPECT_EQ(read_file(calls), c.called);
  }
}

}  // namespace
}  // namespace kestrava::platform
