// Text helpers shared by every module: UTF-8 validity, lossy conversion, the
// display form of paths in messages, and ASCII-only lower-casing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrava {

bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as shown in messages: its bytes, lossy where they are not UTF-8.
std::string display_path(const std::filesystem::path& path);
// A..Z turned into a..z; every other byte, UTF-8 included, unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace kestrava
