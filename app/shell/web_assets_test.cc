/*
 * Checks the asset tables compiled into the program against the source folders. One helper walks a
 * folder, unpacks the stored copy of each chosen file and compares it with the file's bytes after
 * the community host is filled in, then compares the two sets of keys. The other tests cover the
 * script's digest, its host line, lookup by key, a cut stream and content types.
 */
#include "app/shell/web_assets.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/services/endpoints.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kHostMark = "@KESTRAVA_STEAM_COMMUNITY_HOST@";

// A file as the build embeds it: the scripts carry the build's community host.
std::string embedded_bytes(const fs::path& path) {
  std::string bytes = read_bytes(path);
  if (path.extension() != ".js") return bytes;
  // Each search resumes where the last replacement began, so later marks in the same script are
  // filled in too.
  for (size_t at = bytes.find(kHostMark); at != std::string::npos; at = bytes.find(kHostMark, at)) {
    bytes.replace(at, kHostMark.size(), steam_community_host());
  }
  return bytes;
}

// The window size a raw Brotli stream declares in its first bits.
int brotli_window_bits(std::span<const unsigned char> data) {
  if (data.empty()) return -1;
  const unsigned bits = data[0];
  // The fields are read from the low bit up and fit in the first byte. Low bits 1011 have bit 0
  // set and n = 5, so the window is 17 + 5 = 22. With n = 0, m decides: 0 gives 17, 2 to 7 give 10
  // to 15, and 1 is no ordinary size.
  if ((bits & 1) == 0) return 16;
  const unsigned n = (bits >> 1) & 7;
  if (n != 0) return 17 + static_cast<int>(n);
  const unsigned m = (bits >> 4) & 7;
  return m == 1 ? -1 : (m == 0 ? 17 : 8 + static_cast<int>(m));
}

// A failed ASSERT_ returns from this helper only; the calling test still runs its next statement.
void expect_table_matches_folder(std::span<const WebAsset> table, const fs::path& root,
                                 const std::function<bool(const fs::path&)>& included) {
  std::set<std::string> keys_on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !included(entry.path())) continue;
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    keys_on_disk.insert(key);
    const WebAsset* asset = find_asset(table, key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(brotli_window_bits(asset->data), 22) << key;
    const auto plain = decompress_asset(*asset);
    ASSERT_TRUE(plain.has_value()) << key << ": " << plain.error().text();
    EXPECT_EQ(*plain, embedded_bytes(entry.path())) << key;
  }
  // The walk starts from files, so it cannot notice a stored asset that has no included file;
  // comparing the whole sets does.
  std::set<std::string> keys_stored;
  for (const auto& asset : table) keys_stored.insert(std::string(asset.key));
  EXPECT_EQ(keys_stored, keys_on_disk);
}

TEST(WebAssets, EveryPageFileIsStoredAndUnpacksToItsBytes) {
  expect_table_matches_folder(web_assets(), fs::path(KESTRAVA_SOURCE_DIR) / "ui",
                              [](const fs::path&) { return true; });
  EXPECT_NE(find_asset(web_assets(), "/index.html"), nullptr);
}

TEST(WebAssets, EveryWindowIconIsStored) {
  expect_table_matches_folder(icon_assets(), fs::path(KESTRAVA_SOURCE_DIR) / "icons",
                              [](const fs::path& path) { return path.extension() == ".png"; });
}

TEST(WebAssets, StoredDigestIsTheServedAppJs) {
  const WebAsset* asset = find_asset(web_assets(), "/app.js");
  ASSERT_NE(asset, nullptr);
  const auto plain = decompress_asset(*asset);
  ASSERT_TRUE(plain.has_value());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash covers the unpacked script, with the host already filled in, not the source file.
  SHA256(reinterpret_cast<const unsigned char*>(plain->data()), plain->size(), digest);
  unsigned char base64[64] = {};
  const int length = EVP_EncodeBlock(base64, digest, sizeof digest);
  // The 32 digest bytes become 44 base64 characters; 8 before them and the closing quote after
  // make the 53 checked below.
  const std::string expected = "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
  EXPECT_EQ(app_js_digest(), expected);
  EXPECT_EQ(app_js_digest().size(), 53u);
}

// The page tells a pasted Workshop link from search words by the same host
// as the back end's link reader: the build puts its one setting into both.
TEST(WebAssets, PageKnowsTheCommunityHostOfTheLinkReader) {
  // Without the mark in the source, the check below could pass on a host written straight into the
  // script.
  ASSERT_NE(read_bytes(fs::path(KESTRAVA_SOURCE_DIR) / "ui" / "app.js").find(kHostMark), std::string::npos);
  const WebAsset* asset = find_asset(web_assets(), "/app.js");
  ASSERT_NE(asset, nullptr);
  const auto plain = decompress_asset(*asset);
  ASSERT_TRUE(plain.has_value());
  const std::string line = "const COMMUNITY = \"" + std::string(steam_community_host()) + "\";";
  EXPECT_NE(plain->find(line), std::string::npos) << line;
  EXPECT_EQ(plain->find("@KESTRAVA_"), std::string::npos);
}

TEST(WebAssets, LookupIsByExactKey) {
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/", "", "/nope.js"}) {
    EXPECT_EQ(find_asset(web_assets(), key), nullptr) << key;
  }
}

TEST(WebAssets, BrokenStreamIsAnErrorNotAShortFile) {
  const WebAsset* asset = find_asset(web_assets(), "/index.html");
  ASSERT_NE(asset, nullptr);
  // Shortens only the view of the stored bytes, and keeps the key because the error message must
  // name it.
  const WebAsset cut{asset->key, asset->data.first(asset->data.size() / 2)};
  const auto plain = decompress_asset(cut);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, "could not decompress /index.html");
}

TEST(WebAssets, ContentTypeComesFromTheExtension) {
  // Only the key is passed, so a case needs no stored asset; the last one shows the fallback type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/logo.svg", "image/svg+xml"},
      {"/fonts/barlow-latin-400-normal.woff2", "font/woff2"},
      {"/fonts/OFL.txt", "text/plain"},
      {"/x.bin", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace kestrava
