// Small mod folders made inside a test: files written under a fresh
// temporary folder that goes away with the fixture, and issues shown as
// one line each for readable comparisons.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fileops.h"
#include "core/checker/check_report.h"

namespace kestrava::testing {

class ModFixture {
 public:
  ModFixture();
  const std::filesystem::path& dir() const { return folder_; }
  // Writes bytes to the relative path, creating folders on the way.
  void write(std::string_view relative, std::string_view bytes) const;
  void make_folder(std::string_view relative) const;

 private:
  TempDir temp_;
  std::filesystem::path folder_;
};

// "error m.toml: text" and the like.
std::string issue_line(const Issue& issue);
std::vector<std::string> issue_lines(const std::vector<Issue>& issues);

// A RIFF/WAVE file: fmt chunk with the given fields, then a data chunk.
std::string wav_bytes(uint16_t format, uint16_t channels, uint16_t bits, std::string_view before_fmt = {});
// One chunk: id, declared size, body (padded to even when pad is set).
std::string wav_chunk(std::string_view id, uint32_t declared_size, std::string_view body, bool pad = true);
std::string wav_header(uint32_t riff_size = 0);

}  // namespace kestrava::testing
