// Small file helpers for unit tests: write a text or binary file (parents
// created), read one back, and write a ZIP archive with libzip.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava::testing_files {

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
// entries: (name as stored, content), in archive order; answers false on failure.
bool write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace kestrava::testing_files
