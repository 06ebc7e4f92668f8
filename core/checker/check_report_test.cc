/*
 * Pins down the exact text check_report_pretty writes for a Report, and how sort_issues and
 * has_error treat the levels. Each case builds its own report or issue list with push_issue or
 * push_issue_owned and compares whole strings or fragments, so a changed space, key order or
 * escape fails here. Two cases use nlohmann's ordered_json as the reference writer: it keeps keys
 * in the order given, where the plain json type would sort them.
 */
#include "core/checker/check_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrava {
namespace {

TEST(CheckReport, PrettyJsonKeepsRecordOrderAndTwoSpaces) {
  Report report;
  push_issue(report.issues, Level::note, "mod.toml", "No tiltbed.jpg, so there is no picture of your own for it.");
  report.files = 3;
  report.bytes = 20480;
  EXPECT_EQ(check_report_pretty(report),
            "{\n"
            "  \"issues\": [\n"
            "    {\n"
            "      \"level\": \"note\",\n"
            "      \"file\": \"mod.toml\",\n"
            "      \"text\": \"No tiltbed.jpg, so there is no picture of your own for it.\"\n"
            "    }\n"
            "  ],\n"
            "  \"files\": 3,\n"
            "  \"bytes\": 20480,\n"
            "  \"has_code\": false\n"
            "}");
  // An empty issue list stays on one line as [], with no line break between the brackets.
  EXPECT_EQ(check_report_pretty(Report{}),
            "{\n  \"issues\": [],\n  \"files\": 0,\n  \"bytes\": 0,\n  \"has_code\": false\n}");
}

TEST(CheckReport, StringsAreEscapedAsJsonRequiresAndNoFurther) {
  Report report;
  // The 27 is the literal's full byte count: 8 for the quoted greeting, 5 short escapes, 3 other
  // control bytes, 4 for " caf", 2 for the accented letter, 1 space and 4 for the emoji.
  push_issue(report.issues, Level::error, "a\\b/c",
             std::string("say \"hi\"\b\t\n\f\r\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x9A\x9C", 27));
  const std::string json = check_report_pretty(report);
  EXPECT_NE(json.find("\"file\": \"a\\\\b/c\""), std::string::npos) << json;
  // Bytes 0x01 and 0x1f become four-digit lower-case escapes, while 0x7f and the valid UTF-8
  // sequences go out raw.
  EXPECT_NE(json.find("\"text\": \"say \\\"hi\\\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f caf\xC3\xA9 \xF0\x9F\x9A\x9C\""),
            std::string::npos)
      << json;
}

TEST(CheckReport, TextThatIsNotUtf8NeverStopsTheWriter) {
  Report report;
  // One text holds a byte that can occur nowhere in UTF-8, the other ends in the middle of a
  // two-byte sequence. Each becomes a single U+FFFD, which is EF BF BD.
  push_issue(report.issues, Level::warning, "bad\xFF.exe", "x\xC3");
  const std::string json = check_report_pretty(report);
  EXPECT_NE(json.find("\"file\": \"bad\xEF\xBF\xBD.exe\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"text\": \"x\xEF\xBF\xBD\""), std::string::npos) << json;
}

// The report is written without a document; it must read as the document
// writer would have written it, byte for byte.
TEST(CheckReport, WrittenAsTheDocumentWriterLaysItOut) {
  Report report;
  // The largest 64-bit value, 2^64 - 1, would print as -1 if the writer went through a signed
  // type.
  report.files = 18446744073709551615ull;
  report.bytes = 7;
  report.has_code = true;
  for (int i = 0; i < 3; ++i) push_issue(report.issues, static_cast<Level>(i), "f" + std::to_string(i) + "\xFF", "t\"\n");
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  for (const Issue& issue : report.issues)
    issues.push_back({{"level", level_word(issue.level)}, {"file", issue.file}, {"text", issue.text}});
  const nlohmann::ordered_json document = {
      {"issues", issues}, {"files", report.files}, {"bytes", report.bytes}, {"has_code", report.has_code}};
  // The false leaves non-ASCII characters unescaped. The replace handler matters because dump
  // throws by default on bytes that are not UTF-8, and every file name here ends in 0xFF.
  EXPECT_EQ(check_report_pretty(report),
            document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Plain texts take a shorter road than the others: every byte, alone and
// between plain letters, must come out as the document writer writes it.
TEST(CheckReport, EveryByteIsWrittenAsTheDocumentWriterWritesIt) {
  // The counter is an int because one of 8 bits could never reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    for (const std::string& text : {one, "ab" + one + "cd"}) {
      Report report;
      push_issue(report.issues, Level::note, text, text);
      const nlohmann::ordered_json document = {
          {"issues", nlohmann::ordered_json::array({{{"level", "note"}, {"file", text}, {"text", text}}})},
          {"files", 0},
          {"bytes", 0},
          {"has_code", false}};
      EXPECT_EQ(check_report_pretty(report),
                document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
          << "byte " << byte;
    }
  }
}

TEST(CheckReport, SortIsStableByLevel) {
  std::vector<Issue> issues;
  push_issue(issues, Level::note, "n", "1");
  push_issue(issues, Level::error, "e", "first");
  push_issue_owned(issues, Level::warning, "w", std::string("3"));
  push_issue(issues, Level::error, "e", "second");
  // The two errors are pushed as items 2 and 4. They must come out first and still in that order,
  // which an unstable sort would not promise.
  sort_issues(issues);
  std::vector<std::string> order;
  for (const Issue& issue : issues) order.push_back(std::string(level_word(issue.level)) + ":" + issue.text);
  EXPECT_EQ(order, (std::vector<std::string>{"error:first", "error:second", "warning:3", "note:1"}));
}

TEST(CheckReport, OnlyAnErrorCounts) {
  Report report;
  EXPECT_FALSE(has_error(report));
  push_issue(report.issues, Level::warning, "f", "w");
  push_issue(report.issues, Level::note, "f", "n");
  EXPECT_FALSE(has_error(report));
  push_issue(report.issues, Level::error, "f", "e");
  EXPECT_TRUE(has_error(report));
}

}  // namespace
}  // namespace kestrava
