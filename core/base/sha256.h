// SHA-256 digests (FIPS 180-4) as lower-case hexadecimal text.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace kestrava {

std::string sha256_hex(std::string_view bytes);

}  // namespace kestrava
