// Whole-file reads with the system's error text, optionally bounded so a
// caller never holds more than it asked for.
//
// No state; safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/user_error.h"

namespace kestrava {

// The file's bytes; a folder or an unreadable file fails with the system's error.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// At most limit bytes of the file, read in one pass (so a file that grows
// meanwhile is still cut at limit); callers that must refuse a larger file
// ask for one byte more than they accept and test the length.
Result<std::string> read_file_prefix(const std::filesystem::path& path, uint64_t limit);

}  // namespace kestrava
