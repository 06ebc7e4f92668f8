// Unpacking downloads that strangers made: a ".zip" (libzip) or ".7z"
// (libarchive) file into a folder the caller owns, refusing entry names that
// reach outside it, ZIP links, and archives beyond the entry and byte limits.
// A 7z whose BCJ2 side streams the reader would hold in memory beyond
// kMostHeldBytes (seven_zip_coders.h) is refused before it is opened.
//
// Every folder and file is created by this module itself, relative to an open
// handle on the destination and never through a link, so nothing lands
// outside the destination even if its contents change underneath. What was
// written before a failure stays; the caller removes the whole folder.
// Thread safety: safe to call from any thread at once; the 7z reader's name
// conversion switches only the calling thread's locale, for the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/user_error.h"

namespace kestrava {

struct UnpackLimits {
  uint64_t max_entries = 20000;           // files and folders of one archive
  uint64_t max_bytes = 3221225472ull;     // unpacked bytes, counted while writing
  // The refusals' sentences; empty for a download's ("This ZIP holds too
  // many files to be a mod.", "Stopped: this download unpacks to more than 3 GB.").
  std::string too_many_entries = {};
  std::string too_many_bytes = {};
};

// Unpacks by the extension alone, lower-cased: "zip" and "7z"; "rar" and
// everything else are refused before the file is opened.
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);
// The same with other limits (tests use small ones).
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            const UnpackLimits& limits);

// An entry name as a relative path of normal components: backslashes count as
// separators, empty and "." parts go. None for a name that starts with "/",
// holds ":" or NUL, has a ".." part, or keeps no part at all.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

}  // namespace kestrava
