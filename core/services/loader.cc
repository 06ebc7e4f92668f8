/*
 * Finds the latest mod loader release and installs its version.dll into a game folder.
 * latest_loader_with fetches the release JSON, parse_rel turns it into a Rel, and choose_release
 * picks the player download and checks its address. The resulting Release goes to
 * install_loader_with, which downloads it and passes the bytes to install_loader_bytes. That
 * function checks the digest before it writes anything, unpacks in a temporary folder and writes
 * to the game folder only once the new DLL has passed its checks. The variants ending in _with
 * take the agent from the caller; latest_loader and install_loader use the built-in one.
 */
#include "core/services/loader.h"

#include <algorithm>

#include <fstream>
#include <sstream>

#include "core/base/file_read.h"
#include "core/base/fileops.h"
#include "core/base/platform.h"
#include "core/base/sha256.h"
#include "core/base/text.h"
#include "core/formats/json_read.h"
#include "core/formats/unpack.h"

namespace kestrava {
namespace {

using nlohmann::json;

constexpr std::string_view kPlayerPrefix = "LoamValeModLoader_";

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// For example, a size given as "12" yields: invalid type: string "12", expected u64.
UserError invalid_type(const json& value, std::string_view expected) {
  return user_error("invalid type: " + type_name(value) + ", expected " + std::string(expected));
}

// A null value counts as present: it fails as a wrong type, not as a missing field.
Result<std::string> string_field(const json& object, const char* key, std::string_view record) {
  const auto it = object.find(key);
  if (it == object.end()) return fail("missing field `" + std::string(key) + "` in " + std::string(record));
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

Result<Asset> parse_asset(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Asset"));
  Asset asset;
  auto name = string_field(value, "name", "struct Asset");
  if (!name) return std::unexpected(name.error());
  asset.name = std::move(*name);
  auto url = string_field(value, "browser_download_url", "struct Asset");
  if (!url) return std::unexpected(url.error());
  asset.browser_download_url = std::move(*url);
  // A missing digest and a null one both leave the field empty; another type refuses the asset,
  // and with it the release.
  if (const auto it = value.find("digest"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    asset.digest = it->get<std::string>();
  }
  const auto size = value.find("size");
  if (size == value.end()) return fail("missing field `size` in struct Asset");
  // The JSON parser stores 5 as unsigned and -1 as signed, so the second test lets in only signed
  // values that are not negative. 1.0 is a float and is refused.
  if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<int64_t>() >= 0))
    return std::unexpected(invalid_type(*size, "u64"));
  asset.size = size->get<uint64_t>();
  return asset;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Case matters: LoamValeModLoader_1.2.zip passes, while LoamValeModLoader_SDK_1.2.zip and a name
// ending in .ZIP do not.
bool is_player_download(std::string_view name) {
  return name.size() >= kPlayerPrefix.size() && name.starts_with(kPlayerPrefix) && ends_with(name, ".zip") &&
         name.find("SDK") == std::string_view::npos;
}

}  // namespace

Result<Rel> parse_rel(std::string_view text) {
  auto parsed = parse_json_bounded(text);
  if (!parsed) return fail(parsed.error());
  const json value = std::move(*parsed);
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Rel"));
  Rel rel;
  auto tag = string_field(value, "tag_name", "struct Rel");
  if (!tag) return std::unexpected(tag.error());
  rel.tag_name = std::move(*tag);
  const auto assets = value.find("assets");
  if (assets == value.end()) return fail("missing field `assets` in struct Rel");
  if (!assets->is_array()) return std::unexpected(invalid_type(*assets, "a sequence"));
  // One malformed asset fails the whole release, even if another asset is the player download.
  for (const auto& item : *assets) {
    auto asset = parse_asset(item);
    if (!asset) return std::unexpected(asset.error());
    rel.assets.push_back(std::move(*asset));
  }
  return rel;
}

// Accepts an address only under the repository page. The added "/" matters: for a page ending in
// /name it admits /name/x.zip but not /name2/x.zip. The prefix must match in letter case too; the
// rest is lower-cased, so %2F and %2f are caught alike.
bool download_address_ok(std::string_view url, std::string_view repo_page) {
  const std::string prefix = std::string(repo_page) + "/";
  if (!url.starts_with(prefix)) return false;
  const std::string rest = ascii_lower(url.substr(prefix.size()));
  // A backslash or an encoded slash would become a separator in some
  // normalisers; an encoded dot could hide a dot segment.
  if (rest.find('\\') != std::string::npos || rest.find("%2f") != std::string::npos ||
      rest.find("%5c") != std::string::npos || rest.find("%2e") != std::string::npos)
    return false;
  // Dot segments matter only in the path, so the query and fragment are cut off first; the ban on
  // encoded characters above covers them too.
  const std::string path = rest.substr(0, rest.find_first_of("?#"));
  size_t start = 0;
  // The "<=" lets the last segment be checked even when it is empty. For "a/.." the loop sees "a"
  // at 0 and ".." at 2, and refuses the second.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment(path.data() + start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<Release> choose_release(const Rel& rel, std::string_view repo_page) {
  // The first match in the listed order wins. If its address is refused, the call fails and no
  // later asset is tried.
  const auto chosen = std::find_if(rel.assets.begin(), rel.assets.end(),
                                   [](const Asset& asset) { return is_player_download(asset.name); });
  if (chosen == rel.assets.end()) return fail("The latest loader release has no download for players.");
  if (!download_address_ok(chosen->browser_download_url, repo_page))
    return fail("The loader's download link points somewhere unexpected, so it was not used.");
  Release release;
  // Strips all leading v's: v1.4 becomes 1.4, vv2 becomes 2, and a tag of only v's gives an empty
  // version.
  const size_t first_kept = rel.tag_name.find_first_not_of('v');
  release.version = first_kept == std::string::npos ? "" : rel.tag_name.substr(first_kept);
  release.file = chosen->name;
  release.bytes = chosen->size;
  release.url = chosen->browser_download_url;
  // The prefix is 7 characters long, which is what substr skips. A digest of another kind leaves
  // sha256 unset, and install_loader_bytes then refuses the release.
  if (chosen->digest && chosen->digest->size() >= 7 && chosen->digest->starts_with("sha256:"))
    release.sha256 = chosen->digest->substr(7);
  return release;
}

json release_json(const Release& release) {
  json out = json::object();
  out["version"] = release.version;
  out["file"] = release.file;
  out["bytes"] = release.bytes;
  out["url"] = release.url;
  out["sha256"] = release.sha256 ? json(*release.sha256) : json(nullptr);
  return out;
}

UserError release_unreachable_error() {
  return user_error("Could not reach GitHub to look for the Mod Loader. Check your connection and try again.");
}

UserError loader_download_error() { return user_error("The Mod Loader did not download. Try again."); }

namespace {
// A failure while the body was read stands as the client gives it; one before
// any answer becomes the caller's sentence.
UserError read_or(const HttpFailure& failure, UserError request_error) {
  return failure.stage == HttpStage::reading ? failure.error : std::move(request_error);
}
}  // namespace

Result<Release> latest_loader_with(const HttpAgent& agent, const std::string& api_base,
                                   std::string_view repo_page) {
  auto response = http_get_staged(agent, api_base + "/repos/quillmoss/LoamValeModLoader/releases/latest",
                                  kLoaderReleaseBodyLimit);
  // A body cut short is no unreachable GitHub: its own text says what happened.
  if (!response) return fail(read_or(response.error(), release_unreachable_error()));
  if (response->over_cap) return fail("response too big for into_string");
  auto rel = parse_rel(lossy_utf8(response->body));
  if (!rel) return std::unexpected(rel.error());
  return choose_release(*rel, repo_page);
}

Result<Release> latest_loader() {
  return latest_loader_with(http_agent(), "https://" + std::string(github_api_host()), loader_repo_page());
}

// The checks on the download return before the game folder changes. The old version.dll is copied
// aside before the new one replaces it, so a failed copy leaves the installed file as it was.
Result<void> install_loader_bytes(const fs::path& game_dir, const Release& release, const fs::path& data_dir,
                                  std::string_view download) {
  if (!release.sha256) {
    return fail("The latest loader release lists no SHA-256 digest, so its download cannot be checked and was not installed.");
  }
  if (!equal_ignoring_ascii_case(sha256_hex(download), *release.sha256)) {
    return fail("The loader download does not match what GitHub lists for it, so it was not installed.");
  }
  auto temp = make_temp_dir();  // removed on every way out of this function
  if (!temp) return std::unexpected(temp.error());
  const fs::path zip = temp->path() / "loader.zip";
  if (auto written = write_atomic(zip, download); !written) return std::unexpected(written.error());
  const fs::path out = temp->path() / "out";
  if (auto unpacked = unpack_archive(zip, out); !unpacked) return std::unexpected(unpacked.error());

  std::optional<fs::path> dll;
  // Takes the first match in walk order, whatever its letter case, such as Version.DLL.
  for (const auto& file : walk_files(out)) {
    const std::string name = file.filename().native();
    if (is_valid_utf8(name) && equal_ignoring_ascii_case(name, "version.dll")) {
      dll = file;
      break;
    }
  }
  if (!dll) return fail("The loader download has no version.dll in it.");
  // Its download was at most the download limit; a file unpacked from it
  // beyond that is a bomb, not a loader, and is never read whole.
  auto content = read_file_prefix(*dll, kLoaderDownloadLimit + 1);
  if (!content) return std::unexpected(content.error());
  // Reading one byte more than the limit tells a file of exactly the limit, which passes, from a
  // larger one.
  if (content->size() > kLoaderDownloadLimit)
    return fail("The loader download's version.dll is far larger than expected, so it was not used.");
  // Windows DLLs begin with the bytes MZ, so a file without them, or shorter than two bytes, is
  // refused.
  if (content->size() < 2 || content->compare(0, 2, "MZ") != 0) return fail("The loader download is damaged.");

  const fs::path present = game_dir / "version.dll";
  if (platform::file_status(present, platform::Links::keep)) {
    const fs::path kept = fresh_stamped_path(data_dir / "replaced", "", "-version.dll");
    // Under its final name only once whole: a cut copy is never taken for
    // the old loader.
    if (auto copied = copy_whole(present, kept, partial_path(kept)); !copied) return std::unexpected(copied.error());
  }
  if (auto written = write_atomic(present, *content); !written) return std::unexpected(written.error());
  std::error_code ec;
  // A folder that is already there is no error, so installing again works. If this step fails, the
  // new version.dll is already in place although the call reports an error.
  fs::create_directories(game_dir / "mods", ec);
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

Result<void> install_loader_with(const HttpAgent& agent, const fs::path& game_dir, const Release& release,
                                 const fs::path& data_dir) {
  // Tests the size the release lists, before any download; the cap on the request below limits
  // what really arrives.
  if (release.bytes > kLoaderDownloadLimit) {
    return fail("The loader download is far larger than expected, so it was not used.");
  }
  auto response = http_get_staged(agent, release.url, kLoaderDownloadLimit + 1);
  if (!response) return fail(read_or(response.error(), loader_download_error()));
  // A download past the limit is cut there; its digest then cannot match.
  return install_loader_bytes(game_dir, release, data_dir, response->body);
}

Result<void> install_loader(const fs::path& game_dir, const Release& release, const fs::path& data_dir) {
  return install_loader_with(http_agent(), game_dir, release, data_dir);
}

}  // namespace kestrava
