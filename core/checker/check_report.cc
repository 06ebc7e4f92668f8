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

namespace {

// A JSON string as the writer escapes it. File names reach issue texts
// unchecked; never let one make the writer throw.
// Printable ASCII without a quote or backslash is written as it is, which is
// what the writer does with it; a report holds thousands of such texts.
void append_json_text(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

// Written directly rather than through a JSON document, in the document
// writer's layout (two-space indent): a report of many findings that runs
// out of memory then fails with an exception its caller can answer, where
// unwinding a half-built document would itself need memory and end the
// process.
std::string check_report_pretty(const Report& report) {
  std::string out = "{\n  \"issues\": [";
  for (size_t i = 0; i < report.issues.size(); ++i) {
    const Issue& issue = report.issues[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\n      \"level\": ";
    append_json_text(out, level_word(issue.level));
    out += ",\n      \"file\": ";
    append_json_text(out, issue.file);
    out += ",\n      \"text\": ";
    append_json_text(out, issue.text);
    out += "\n    }";
  }
  out += report.issues.empty() ? "]" : "\n  ]";
  out += ",\n  \"files\": " + std::to_string(report.files);
  out += ",\n  \"bytes\": " + std::to_string(report.bytes);
  out += std::string(",\n  \"has_code\": ") + (report.has_code ? "true" : "false") + "\n}";
  return out;
}

}  // namespace kestrava
