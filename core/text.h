// UTF-8 helpers shared by every module: validity, lossy conversion, and the
// display form of paths in messages.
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

}  // namespace kestrava
