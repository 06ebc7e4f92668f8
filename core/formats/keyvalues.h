// Reader for Steam's KeyValues text files (libraryfolders.vdf, app manifests,
// the Workshop state): one pass into a flat map from each value's full key
// path (section names and key joined with "/", fully lower-cased) to its
// value as read. Unquoted tokens are not read; there is no error: malformed
// input gives whatever was stored before it.
//
// A pure function of its text; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrava {

using KeyValues = std::unordered_map<std::string, std::string>;

// text: the whole file as UTF-8.
KeyValues parse_key_values(std::string_view text);

}  // namespace kestrava
