// Reader for Steam's KeyValues text files (libraryfolders.vdf, app manifests,
// the Workshop state): one pass into a flat map from each value's full key
// path (section names and key joined with "/", fully lower-cased) to its
// value as read. Unquoted tokens are not read; malformed input gives
// whatever was stored before it.
//
// Every value stores the whole path of its sections, so nesting and the
// stored keys are bounded: a few kilobytes of sections opened one inside the
// other would otherwise repeat their names in every key below them, and
// memory and time would grow with the square of the file. Steam's files nest
// a handful of levels and store keys of about twice their text; a text past
// either bound is not read at all, and callers treat it as a file they could
// not read.
//
// A pure function of its text; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrava {

using KeyValues = std::unordered_map<std::string, std::string>;

// The deepest nesting of sections read, as for JSON and TOML.
inline constexpr size_t kMaxKeyValuesDepth = 512;
// The stored full keys together hold at most this many bytes for each byte
// of the text.
inline constexpr size_t kMaxKeyValuesKeyBytesPerByte = 16;

// text: the whole file as UTF-8. Nothing when it opens more than
// kMaxKeyValuesDepth sections at once or its full keys would together pass
// kMaxKeyValuesKeyBytesPerByte bytes for each of its bytes.
std::optional<KeyValues> parse_key_values(std::string_view text);

}  // namespace kestrava
