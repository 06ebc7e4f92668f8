/*
 * Turns the JSON description of a loader release into the one download meant for players.
 * parse_rel checks the text and fills a Rel, choose_release picks an asset from it and checks its
 * address through download_address_ok, and release_json writes the resulting Release back as JSON.
 * Problems in the input come back as error results, and parse_rel converts the JSON parser's
 * exceptions into them. The functions keep no state between calls.
 */
#include "core/loader.h"

#include <algorithm>
#include <cctype>

#include "core/fileops.h"
#include "core/sha256.h"

namespace kestrava {
namespace {

using nlohmann::json;

#ifndef KESTRAVA_LOADER_REPO_PAGE
// A build can define its own value. Leave out a final slash: download_address_ok adds one before
// it compares.
#define KESTRAVA_LOADER_REPO_PAGE "https://github.com/quillmoss/LoamValeModLoader"
#endif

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

// A size given as the text "12" reads: invalid type: string "12", expected u64. The quotes come
// from dump, which writes the value as JSON.
UserError invalid_type(const json& value, std::string_view expected) {
  return user_error("invalid type: " + type_name(value) + ", expected " + std::string(expected));
}

// Looks the key up with find because operator[] on a const object must not be used with a missing
// key. A null value counts as a wrong type, not as a missing field.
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
  // The digest is optional: absent or null leaves it unset, but another type that is not text
  // fails the asset.
  if (const auto it = value.find("digest"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    asset.digest = it->get<std::string>();
  }
  const auto size = value.find("size");
  if (size == value.end()) return fail("missing field `size` in struct Asset");
  // The parser stores non-negative integers as unsigned; the second test admits a signed value
  // that is not negative. So -1 is refused, as is 1.0, and an integer too large for 64 bits, which
  // the parser turns into a floating-point number.
  if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<int64_t>() >= 0))
    return std::unexpected(invalid_type(*size, "u64"));
  asset.size = size->get<uint64_t>();
  return asset;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Letter case matters. LoamValeModLoader_1.2.zip passes, while LoamValeModLoader_SDK_1.2.zip does
// not, as SDK may not occur anywhere in the name.
bool is_player_download(std::string_view name) {
  return name.size() >= kPlayerPrefix.size() && name.starts_with(kPlayerPrefix) && ends_with(name, ".zip") &&
         name.find("SDK") == std::string_view::npos;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view loader_repo_page() { return KESTRAVA_LOADER_REPO_PAGE; }

Result<Rel> parse_rel(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& error) {
    return fail(error.what());
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Rel"));
  Rel rel;
  auto tag = string_field(value, "tag_name", "struct Rel");
  if (!tag) return std::unexpected(tag.error());
  rel.tag_name = std::move(*tag);
  const auto assets = value.find("assets");
  if (assets == value.end()) return fail("missing field `assets` in struct Rel");
  if (!assets->is_array()) return std::unexpected(invalid_type(*assets, "a sequence"));
  // One malformed asset fails the whole release, even if it is not the one for players. An empty
  // array passes here and is refused later by choose_release.
  for (const auto& item : *assets) {
    auto asset = parse_asset(item);
    if (!asset) return std::unexpected(asset.error());
    rel.assets.push_back(std::move(*asset));
  }
  return rel;
}

bool download_address_ok(std::string_view url, std::string_view repo_page) {
  // The added slash ends the repository name, so a page whose name merely starts the same way does
  // not match.
  const std::string prefix = std::string(repo_page) + "/";
  if (!url.starts_with(prefix)) return false;
  // Lower case lets one search find both %2F and %2f. The prefix was compared before this, with
  // its letter case intact.
  const std::string rest = lower_ascii(url.substr(prefix.size()));
  // A backslash or an encoded slash would become a separator in some
  // normalisers; an encoded dot could hide a dot segment.
  if (rest.find('\\') != std::string::npos || rest.find("%2f") != std::string::npos ||
      rest.find("%5c") != std::string::npos || rest.find("%2e") != std::string::npos)
    return false;
  // Dot segments matter only in the path, so the query and fragment are cut off first. The
  // searches above covered them as well.
  const std::string path = rest.substr(0, rest.find_first_of("?#"));
  size_t start = 0;
  // Walks the parts between slashes: a/../b gives "a" and then "..", which is refused, while a
  // name like v1..2 passes. The <= also visits the empty part after a final slash; start then
  // becomes path.size() + 1 and the loop ends.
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
  // The first matching asset is final: if its address is refused, later assets are not tried.
  const auto chosen = std::find_if(rel.assets.begin(), rel.assets.end(),
                                   [](const Asset& asset) { return is_player_download(asset.name); });
  if (chosen == rel.assets.end()) return fail("The latest loader release has no download for players.");
  if (!download_address_ok(chosen->browser_download_url, repo_page))
    return fail("The loader's download link points somewhere unexpected, so it was not used.");
  Release release;
  // Drops the whole run of leading v characters, so v1.4 becomes 1.4 and a tag of just v gives an
  // empty version.
  const size_t first_kept = rel.tag_name.find_first_not_of('v');
  release.version = first_kept == std::string::npos ? "" : rel.tag_name.substr(first_kept);
  release.file = chosen->name;
  release.bytes = chosen->size;
  release.url = chosen->browser_download_url;
  // Only a digest marked sha256: is taken over, without its 7-character prefix. Any other kind
  // leaves sha256 unset.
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
  // The key is written even without a checksum, as null, so readers find the same set of keys in
  // both cases.
  out["sha256"] = release.sha256 ? json(*release.sha256) : json(nullptr);
  return out;
}

}  // namespace kestrava
