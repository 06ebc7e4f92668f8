#include "core/checker/check_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kestrava {

const char* level_word(Level level) {
  switch (level) {
    case Level::error: return "error";
    case Level::warning: return "warning";
    case Level::note: return "note";
  }
  return "note";
}

void push_issue(std::vector<Issue>& issues, Level level, std::string_view file, std::string_view text) {
  issues.push_back(Issue{level, std::string(file), std::string(text)});
}

void push_issue_owned(std::vector<Issue>& issues, Level level, std::string_view file, std::string&& text) {
  issues.push_back(Issue{level, std::string(file), std::move(text)});
}

bool has_error(const Report& report) {
  return std::any_of(report.issues.begin(), report.issues.end(),
                     [](const Issue& issue) { return issue.level == Level::error; });
}

void sort_issues(std::vector<Issue>& issues) {
  std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
    return static_cast<int>(a.level) < static_cast<int>(b.level);
  });
}

std::string check_report_pretty(const Report& report) {
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  for (const Issue& issue : report.issues) {
    nlohmann::ordered_json entry;
    entry["level"] = level_word(issue.level);
    entry["file"] = issue.file;
    entry["text"] = issue.text;
    issues.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["issues"] = std::move(issues);
  out["files"] = report.files;
  out["bytes"] = report.bytes;
  out["has_code"] = report.has_code;
  // File names reach issue texts unchecked; never let one make the writer throw.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrava
