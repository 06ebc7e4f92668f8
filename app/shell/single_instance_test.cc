/*
 * Runs first and later launches within one process, which works because flock belongs to each open
 * of the lock file and not to the process. Serving plays the first instance's main loop on a
 * thread while the test makes further claims. The folder test changes environment variables of the
 * whole process and puts them back at its end.
 */
#include "app/shell/single_instance.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/fileops.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// Serves the first instance's socket on a thread until stopped.
class Serving {
 public:
  explicit Serving(InstanceGuard& guard) : guard_(guard), thread_([this] { run(); }) {}
  // The thread uses this object and the guard, so it must be joined before either goes away.
  ~Serving() {
    stop_ = true;
    thread_.join();
  }
  int shown() const { return shown_; }

 private:
  void run() {
    while (!stop_) {
      pollfd wait{guard_.listen_fd(), POLLIN, 0};
      // The 20 ms limit lets the loop notice stop_ even when nobody connects.
      if (poll(&wait, 1, 20) > 0) guard_.serve_pending([this] { ++shown_; });
    }
  }
  InstanceGuard& guard_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> shown_ = 0;
  // Declared last so that stop_ and shown_ are initialised before the thread starts to use them.
  std::thread thread_;
};

TEST(SingleInstance, LaterLaunchesHandOverToTheFirst) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp.has_value());
  auto first = claim_single_instance(temp->path());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(first->has_value());
  {
    // Must be running before the next claim, which otherwise has nobody to answer it. The block
    // ends it before the guard is reset.
    Serving serving(**first);
    for (int launch = 0; launch < 2; ++launch) {
      auto later = claim_single_instance(temp->path());
      ASSERT_TRUE(later.has_value()) << later.error().text();
      EXPECT_FALSE(later->has_value());
    }
    // Gives the count up to 100 times 10 ms, one second in all, to reach 2.
    for (int i = 0; i < 100 && serving.shown() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(serving.shown(), 2);
  }
  // Once the first has ended, the next launch is the first again, even with
  // the old socket file still there.
  first->reset();
  // The guard's destructor leaves the file, so the next claim has to replace it before it can
  // bind.
  EXPECT_TRUE(fs::exists(temp->path() / "instance.sock"));
  auto next = claim_single_instance(temp->path());
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_TRUE(next->has_value());
}

TEST(SingleInstance, SilentPeersDoNotHoldTheFirstUp) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp.has_value());
  auto first = claim_single_instance(temp->path());
  ASSERT_TRUE(first.has_value() && first->has_value());
  // Nobody is waiting: serving answers at once.
  int shown = 0;
  (*first)->serve_pending([&] { ++shown; });
  // With an empty queue accept4 fails immediately and on_show is not called.
  EXPECT_EQ(shown, 0);
}

TEST(SingleInstance, FolderIsPrivateAndUnderTheRuntimeFolder) {
  auto temp = make_temp_dir();
  ASSERT_TRUE(temp.has_value());
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string old = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", temp->path().c_str(), 1);
  auto folder = instance_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error().text();
  EXPECT_EQ(*folder, temp->path() / "kestrava-companion");
  struct stat info{};
  ASSERT_EQ(stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A link planted in its place is refused, not followed.
  fs::remove(*folder);
  fs::create_directory(temp->path() / "elsewhere");
  fs::create_directory_symlink(temp->path() / "elsewhere", *folder);
  // mkdir reports that the name exists, and lstat then sees a link where a folder is required.
  EXPECT_FALSE(instance_folder().has_value());

  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string old_tmp = saved_tmp ? saved_tmp : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", temp->path().c_str(), 1);
  auto fallback = instance_folder();
  ASSERT_TRUE(fallback.has_value()) << fallback.error().text();
  // Without a runtime folder the name carries the user id, since a temporary folder can be shared
  // between users.
  EXPECT_EQ(*fallback, temp->path() / ("kestrava-companion-" + std::to_string(getuid())));
  // No else is needed: the variable was unset above, which is already the right state if it had no
  // value before.
  if (saved) setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
  if (saved_tmp) setenv("TMPDIR", old_tmp.c_str(), 1); else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace kestrava
