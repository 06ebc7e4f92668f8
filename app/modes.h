// The three process modes, chosen by main from the first argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrava {

// "--check" [folder]: prints the report as JSON; 1 when it holds an error.
int run_check_mode(const std::vector<std::string>& rest);
// "--steam-helper" <library> <request> [arguments]: one Steam request.
int steam_helper_main(const std::vector<std::string>& rest);
// The one choice of mode by the first argument: the exit status of the
// "--check" or "--steam-helper" mode, or nullopt when the window application
// is to start. Test tools that stand in for the program call it too.
std::optional<int> run_command_line_mode(int argc, char** argv);
// Anything else: the window application. Runs until the window closes.
int run_window_app(int argc, char** argv);
// How the window application ends when it cannot start: the message on
// standard error, and the status it answers (101).
int window_start_failure(const std::string& reason);

}  // namespace kestrava
