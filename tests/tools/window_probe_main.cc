// kestrava-window-probe: the real window shell with a test driver inside.
// Starts exactly as the program's window mode does, waits for the page to
// load, then reads one JavaScript function body a line on standard input,
// runs it in the page (it may return a promise) and prints one line per
// body: {"ok": RESULT} or {"error": TEXT}. Two lines are not scripts:
//   {"drop": [PATH, ...]}  delivers the paths as a file drop does
//   {"close": true}        closes the window (also at end of input)
// Nothing else goes to standard output. Like the program, it also runs the
// command-line modes (the Steam child process among them).
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/modes.h"
#include "app/shell/window_shell.h"
#include "tests/support/fake_game.h"

namespace {

using nlohmann::json;

void print(const json& line) {
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Reads standard input on its own thread once the page has loaded; each
// script runs to its answer before the next line is read.
void drive(kestrava::PageHandle& page) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json command = json::parse(line, nullptr, false);
    if (command.is_object() && command.contains("close")) break;
    if (command.is_object() && command.contains("drop")) {
      std::vector<std::filesystem::path> paths;
      for (const auto& path : command["drop"]) paths.emplace_back(path.get<std::string>());
      page.drop_files(std::move(paths));
      print(json{{"ok", nullptr}});
      continue;
    }
    std::promise<json> answer;
    auto future = answer.get_future();
    page.run_script(line, [&answer](kestrava::Result<std::string> result) {
      if (!result) {
        answer.set_value(json{{"error", result.error().text()}});
        return;
      }
      const json value = json::parse(*result, nullptr, false);
      answer.set_value(json{{"ok", value.is_discarded() ? json(*result) : value}});
    });
    print(future.get());
  }
  page.close_window();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = kestrava::run_command_line_mode(argc, argv)) return *status;
  kestrava::testing::use_fake_game_from_environment();
  std::once_flag started;
  kestrava::ShellHooks hooks;
  hooks.on_page_loaded = [&started](kestrava::PageHandle& page) {
    std::call_once(started, [&page] {
      print(json{{"ok", "loaded"}});
      std::thread(drive, std::ref(page)).detach();
    });
  };
  return kestrava::run_window_shell(argc, argv, hooks);
}
