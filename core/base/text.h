// Text helpers shared by every module: UTF-8 validity, lossy conversion, the
// display form of paths in messages, ASCII-only case, file names and decimal
// numbers. Pure functions; safe to call from any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
// Equal once A..Z are taken as a..z; other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The path's last component as text (invalid sequences become U+FFFD), or ""
// when it has none.
std::string file_name_text(const std::filesystem::path& path);
// Lower-cased text after the last "." of the last component; "" when there is
// none (no ".", only a leading ".", or "..").
std::string lower_extension(const std::filesystem::path& path);
// The same for a file name already taken from its path.
std::string lower_extension_of_name(std::string_view name);
// A plain file name from a mod's own files: not empty, not "..", and without
// "/", "\", ":" or a NUL character.
bool is_plain_file_name(std::string_view name);

// ASCII digits after an optional "+", as a number; nullopt for anything else,
// an empty text, or a value past 64 bits.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace kestrava
