// The window shell: one GTK window with a WebKitGTK view showing the
// embedded page, the page's command bridge, native dialogs, file drops and
// the single-instance guard. The dispatcher and the commands know nothing
// of GTK; they see Request, Reply and Dialogs only.
//
// run_window_shell runs the whole window application on the calling (main)
// thread and ends the process when the window closes. ShellHooks let a test
// tool drive the same shell from inside; the program passes none.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/user_error.h"

namespace kestrava {

// What a test tool may do with the running page. Every method may be called
// from any thread; callbacks run on the main thread.
class PageHandle {
 public:
  virtual ~PageHandle() = default;
  // Runs a function body in the page (it may return a promise) and answers
  // its result as JSON text, or the script's error.
  virtual void run_script(std::string body, std::function<void(Result<std::string>)> done) = 0;
  // Delivers paths exactly as a file drop on the window does.
  virtual void drop_files(std::vector<std::filesystem::path> paths) = 0;
  virtual void close_window() = 0;
};

struct ShellHooks {
  // Called on the main thread each time the page has finished loading.
  std::function<void(PageHandle&)> on_page_loaded;
};

// Answers the exit status: 101 when the shell cannot start; otherwise the
// process ends by itself when the window closes (0) or after handing over
// to the running instance (0).
int run_window_shell(int argc, char** argv, const ShellHooks& hooks);

}  // namespace kestrava
