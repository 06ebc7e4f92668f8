/*
 * Collects issues in order, names their levels and tells whether a report holds an error.
 */
#include "core/check_report.h"

#include <algorithm>

namespace kestrava {

const char* level_word(Level level) {
  switch (level) {
    case Level::error: return "error";
    case Level::warning: return "warning";
    case Level::note: return "note";
  }
  // Reached when no case matches, so callers still get a word.
  return "note";
}

void push_issue(std::vector<Issue>& issues, Level level, std::string_view file, std::string_view text) {
  issues.push_back(Issue{level, std::string(file), std::string(text)});
}

void push_issue_owned(std::vector<Issue>& issues, Level level, std::string_view file, std::string&& text) {
  // Moves the text instead of copying it; the caller's string should not be read afterwards.
  issues.push_back(Issue{level, std::string(file), std::move(text)});
}

bool has_error(const Report& report) {
  // Warnings and notes do not count, and an empty report gives false.
  return std::any_of(report.issues.begin(), report.issues.end(),
                     [](const Issue& issue) { return issue.level == Level::error; });
}

}  // namespace kestrava
