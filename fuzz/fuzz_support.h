// Helpers shared by the fuzz targets: a checked condition that stops the run
// with a message, one scratch folder per fuzzing process, and "bundles", the
// text form in which a fuzz input describes a folder of files:
//
//   --- mod.toml
//   id = "x"
//   --- items/truck.toml
//   ...
//
// Each "--- NAME" line starts a file whose bytes run to the next such line.
// Not thread safe: a fuzz target runs one input at a time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define FUZZ_CHECK(condition)                                                     \
  do {                                                                            \
    if (!(condition)) kestrava::fuzz::fail(#condition, __FILE__, __LINE__);      \
  } while (0)

namespace kestrava::fuzz {

[[noreturn]] void fail(const char* condition, const char* file, int line);

std::string_view as_text(const uint8_t* data, size_t size);

// An empty folder of this process, cleared on every call.
const std::filesystem::path& fresh_scratch();

struct BundleFile {
  std::string name;  // as written after "--- "
  std::string bytes;
};
// At most max_files files; text before the first "--- " line is dropped.
std::vector<BundleFile> parse_bundle(std::string_view text, size_t max_files = 64);

// Writes the files below folder; a name that is not a plain relative path, or
// that clashes with a file or folder already written, is skipped.
void write_bundle(const std::filesystem::path& folder, const std::vector<BundleFile>& files);

std::string read_whole(const std::filesystem::path& path);

}  // namespace kestrava::fuzz
