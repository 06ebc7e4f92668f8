// The network endpoints fixed when the program is built (CMake cache
// variables KESTRAVA_STEAM_API_HOST, KESTRAVA_STEAM_COMMUNITY_HOST,
// KESTRAVA_GITHUB_API_HOST, KESTRAVA_LOADER_REPO_PAGE; the root authorities come from
// KESTRAVA_CA_BUNDLE, see http.h). cmake/ca_bundle.cmake embeds them into
// one object of kestrava_core; a test tool may link another such object in
// front of the library (cmake/loopback_endpoints.cmake) to point the whole
// program at loopback servers. Nothing at run time changes them.
//
// Thread safety: constant data; any thread.
#pragma once

#include <string_view>

namespace kestrava {

// host[:port] of the Steam Web API.
std::string_view steam_api_host();
// host[:port] of the Steam community site, whose links name Workshop items.
// The embedded page gets the same text (cmake/assets.cmake).
std::string_view steam_community_host();
// host[:port] of the GitHub REST API.
std::string_view github_api_host();
// The mod loader repository's page ("https://host[:port]/owner/name", no
// trailing "/"); release downloads must lie under it.
std::string_view loader_repo_page();

}  // namespace kestrava
