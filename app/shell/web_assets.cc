/*
 * Looks up embedded files by key, unpacks their Brotli data and names their content type. The
 * functions share no state: a caller finds an asset, then passes it to decompress_asset and its
 * key to content_type_for.
 */
#include "app/shell/web_assets.h"

#include <brotli/decode.h>

namespace kestrava {

const WebAsset* find_asset(std::span<const WebAsset> table, std::string_view key) {
  for (const auto& asset : table) {
    // An entry with an empty key is never returned, not even for an empty request.
    if (asset.key == key && !asset.key.empty()) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const WebAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("could not decompress " + std::string(asset.key));
  std::string out;
  const uint8_t* next_in = asset.data.data();
  size_t available_in = asset.data.size();
  // Starts with this value only to enter the loop. All input is given at once, so a request for
  // more input also ends it, as a failure.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appends just the bytes written this round: 40000 bytes could arrive as 16384, 16384 and
    // 7232.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  // Bytes left over after the end of the stream count as a failure too.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  // The error code belongs to the decoder state, so it is read before the state is destroyed.
  const std::string reason = complete ? "" : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (!complete) {
    return fail(user_error("could not decompress " + std::string(asset.key),
                           reason.empty() || reason == "_SUCCESS" ? "the stream is cut short" : reason));
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},   {".txt", "text/plain"},
      {".png", "image/png"},    {".json", "application/json"},
  };
  for (const auto& kind : kinds) {
    // The key must be longer than the extension, so ".js" alone gets the default type. Case counts
    // as well: "/a.png" is image/png, "/a.PNG" is not.
    if (key.size() > kind.extension.size() && key.ends_with(kind.extension)) return kind.type;
  }
  return "application/octet-stream";
}

}  // namespace kestrava
