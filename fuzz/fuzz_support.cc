/*
 * Gives the fuzz targets their shared ground: raw input as text, a scratch folder that is emptied
 * between inputs, and bundles that turn one input into a folder of files. A target usually calls
 * fresh_scratch, then passes the result of parse_bundle to write_bundle. A failed check aborts the
 * process.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/formats/unpack.h"

namespace fs = std::filesystem;

namespace kestrava::fuzz {

void fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
  // libFuzzer treats the abort as a crash and keeps the input that led to it.
  std::abort();
}

std::string_view as_text(const uint8_t* data, size_t size) {
  // A view of the fuzzer's own buffer, valid only as long as data is.
  return {reinterpret_cast<const char*>(data), size};
}

const fs::path& fresh_scratch() {
  static const fs::path root = [] {
    fs::path base = fs::temp_directory_path() / ("kestrava-fuzz-" + std::to_string(getpid()));
    std::error_code ignored;
    // Process ids are reused, so a folder of this name may be left from an earlier run.
    fs::remove_all(base, ignored);
    fs::create_directories(base);
    // The folder goes with the process, also when libFuzzer ends it by exit().
    std::atexit([] {
      std::error_code ignored_too;
      // The path is built again because a function given to atexit cannot capture base.
      fs::remove_all(fs::temp_directory_path() / ("kestrava-fuzz-" + std::to_string(getpid())), ignored_too);
    });
    return base;
  }();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(root, ignored)) fs::remove_all(entry.path(), ignored);
  return root;
}

std::vector<BundleFile> parse_bundle(std::string_view text, size_t max_files) {
  std::vector<BundleFile> files;
  size_t at = 0;
  BundleFile* current = nullptr;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The line keeps its newline, so file bytes are copied unchanged, and next is always past at,
    // so the loop ends.
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, next - at);
    if (line.starts_with("--- ")) {
      if (files.size() == max_files) break;
      std::string_view name = line.substr(4);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
      files.push_back({std::string(name), {}});
      // Set again after each push_back, which may move the elements and leave the old pointer
      // dangling.
      current = &files.back();
    } else if (current) {
      current->bytes.append(line);
    }
    at = next;
  }
  return files;
}

void write_bundle(const fs::path& folder, const std::vector<BundleFile>& files) {
  for (const auto& file : files) {
    auto relative = safe_entry_path(file.name);
    if (!relative) continue;
    fs::path target = folder / *relative;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    // The first entry to take a path wins. After a file "a", an entry "a/b" fails at
    // create_directories and is skipped.
    if (error || fs::exists(target, error)) continue;
    if (file.name.ends_with('/')) {
      fs::create_directory(target, error);
      continue;
    }
    std::ofstream out(target, std::ios::binary);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
  }
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kestrava::fuzz
