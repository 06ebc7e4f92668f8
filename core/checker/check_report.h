// Checker findings and the report of one mod folder check, and the report's
// pretty JSON text for the command-line check mode.
// Plain records and free functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

enum class Level { error = 0, warning = 1, note = 2 };

struct Issue {
  Level level = Level::note;
  std::string file;  // relative to the checked mod folder
  std::string text;
};

struct Report {
  std::vector<Issue> issues;
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool has_code = false;
};

const char* level_word(Level level);  // "error", "warning", "note"
void push_issue(std::vector<Issue>& issues, Level level, std::string_view file, std::string_view text);
void push_issue_owned(std::vector<Issue>& issues, Level level, std::string_view file, std::string&& text);
bool has_error(const Report& report);
// Stable sort by level: errors, then warnings, then notes, each in the order
// the rules added them.
void sort_issues(std::vector<Issue>& issues);
// {"issues": [{"level", "file", "text"}...], "files", "bytes", "has_code"} in
// this order, two-space indentation, no line end after the closing brace.
// Texts that are not valid UTF-8 are written with U+FFFD in their place.
std::string check_report_pretty(const Report& report);

}  // namespace kestrava
