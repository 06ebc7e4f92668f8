// The page's files, embedded at build time (see cmake/assets.cmake).
//
// Each asset is keyed by "/" plus its path under ui/ and stored as one raw
// Brotli stream; the shell decompresses an asset on every request and caches
// nothing. The tables are constant: every function is safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/user_error.h"

namespace kestrava {

struct WebAsset {
  std::string_view key;               // "/index.html", "/fonts/OFL.txt"
  std::span<const unsigned char> data;  // one Brotli stream
};

// Generated: every file of ui/, sorted by key.
std::span<const WebAsset> web_assets();
// Generated: the window icons (icons/*.png), keyed like "/128x128.png".
std::span<const WebAsset> icon_assets();
// Generated: "'sha256-" + Base64 of the SHA-256 of the plain app.js + "'",
// empty when the page has no app.js.
std::string_view app_js_digest();

// The asset with exactly this key, or nullptr.
const WebAsset* find_asset(std::span<const WebAsset> table, std::string_view key);
// The plain bytes of one asset.
Result<std::string> decompress_asset(const WebAsset& asset);
// The content type served for a key, from its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace kestrava
