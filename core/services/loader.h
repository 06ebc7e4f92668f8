// The community mod loader: looking up its latest release on GitHub and
// installing the release's version.dll into the game folder after checking
// the download against the SHA-256 digest GitHub lists for it.
//
// Free functions without state; each call makes its own requests and blocks
// the calling thread. install_loader expects the caller to hold the lock
// that keeps other commands off the game folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/user_error.h"
#include "core/services/endpoints.h"
#include "core/services/http.h"

namespace kestrava {

struct Asset {
  std::string name;
  std::string browser_download_url;
  std::optional<std::string> digest;
  uint64_t size = 0;
};

struct Rel {
  std::string tag_name;
  std::vector<Asset> assets;
};

struct Release {
  std::string version;
  std::string file;
  uint64_t bytes = 0;
  std::string url;
  std::optional<std::string> sha256;
};

inline constexpr uint64_t kLoaderReleaseBodyLimit = 10485760;
inline constexpr uint64_t kLoaderDownloadLimit = 67108864;

// Reads GitHub's release record; errors are the JSON reader's texts.
Result<Rel> parse_rel(std::string_view text);
// Picks the players' download of a release and checks where it points.
Result<Release> choose_release(const Rel& rel, std::string_view repo_page);
// Whether a download address lies under the repository's page: the page and
// "/" as a prefix, and nothing after it that could climb out of it once the
// address is normalised (dot segments, encoded slashes, backslashes).
bool download_address_ok(std::string_view url, std::string_view repo_page);
nlohmann::json release_json(const Release& release);

// The errors of a failed request; the client's own failure text is dropped,
// since the sentence says what to do.
UserError release_unreachable_error();
UserError loader_download_error();

// Asks GitHub for the latest release.
Result<Release> latest_loader();
// The same through a given agent and API base ("https://host[:port]"), for
// tests against a loopback server.
Result<Release> latest_loader_with(const HttpAgent& agent, const std::string& api_base,
                                   std::string_view repo_page);
// Downloads, verifies and installs a release's version.dll.
Result<void> install_loader(const std::filesystem::path& game_dir, const Release& release,
                            const std::filesystem::path& data_dir);
Result<void> install_loader_with(const HttpAgent& agent, const std::filesystem::path& game_dir,
                                 const Release& release, const std::filesystem::path& data_dir);
// The steps of install_loader after the download: digest, unpack, checks,
// the kept copy of the old loader and the atomic write.
Result<void> install_loader_bytes(const std::filesystem::path& game_dir, const Release& release,
                                  const std::filesystem::path& data_dir, std::string_view download);

}  // namespace kestrava
