// The ready-to-share ZIP of one mod folder: every file under the folder
// except Workshop files, folder-view leftovers, work files, version-control
// folders and the archive being written, each under "{prefix}{name}/{path}".
//
// Written through ZipWriter (core/formats/zip_write.h): to the target's part sibling
// first, renamed onto the target only when complete, so a failure leaves an
// earlier ZIP at the target as it was. Runs on the caller's thread; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/user_error.h"

namespace kestrava {

// Whether a mod id can name the ZIP's top folder and its suggested file name:
// one plain path component, never "." or "..", without control characters.
bool is_usable_pack_name(std::string_view name);

// Whether the packer leaves this file out; relative uses "/" between folders.
bool left_out_of_share_zip(std::string_view relative);

// Answers the number of files written. name: the mod's id; prefix: "mods/"
// for a loader mod, else "".
Result<uint64_t> pack_share_zip(const std::filesystem::path& mod_folder, std::string_view name,
                                const std::filesystem::path& target, std::string_view prefix);

}  // namespace kestrava
