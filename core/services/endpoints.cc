/*
 * Turns four NUL-terminated strings embedded at build time into views; each call measures up to
 * the NUL, and since the arrays last as long as the program, so do the views.
 */
#include "core/services/endpoints.h"

// Defined by the embedded endpoints object (cmake/ca_bundle.cmake).
extern "C" const char kestrava_steam_api_host[];
extern "C" const char kestrava_steam_community_host[];
extern "C" const char kestrava_github_api_host[];
extern "C" const char kestrava_loader_repo_page[];

namespace kestrava {

std::string_view steam_api_host() { return kestrava_steam_api_host; }
std::string_view steam_community_host() { return kestrava_steam_community_host; }
std::string_view github_api_host() { return kestrava_github_api_host; }
std::string_view loader_repo_page() { return kestrava_loader_repo_page; }

}  // namespace kestrava
