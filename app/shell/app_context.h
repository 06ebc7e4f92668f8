// The window application's compiled-in configuration: identity, the one
// window, the page's content-security policy and grants, the embedded page.
//
// Everything here is fixed at build time; make_app_context reads no file and
// cannot fail. The records are plain values, safe to share once built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/web_assets.h"
#include "core/base/build_config.h"

namespace kestrava {

struct AppIdentity {
  std::string product_name = "Kestrava Companion";
  std::string version = std::string(kVersion);
  std::string identifier = "com.kestrava.companion";
  std::string description = "Kestrava Companion: the mod manager for Loam Vale";
  std::string package_name = "kestrava-companion";
  std::string authors;
};

struct Rgba {
  uint8_t red, green, blue, alpha;
};

struct WindowConfig {
  std::string label = "main";
  std::string start_page = "index.html";
  std::string title = "Kestrava Companion";
  int width = 1180;
  int height = 780;
  int min_width = 860;
  int min_height = 560;
  Rgba background{0x17, 0x18, 0x1a, 0xff};
  bool file_drop = true;
};

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  std::span<const WebAsset> assets;
  std::string app_js_digest;  // "'sha256-...'" for script-src
  std::string window_icon_png;  // empty when the icon could not be unpacked
};

AppContext make_app_context();

// The page's own origin and the address of its start page.
inline constexpr std::string_view kAppScheme = "kestrava";
inline constexpr std::string_view kAppOrigin = "kestrava://app";
std::string start_page_uri(const AppContext& context);
// True for addresses of the app's own origin ("kestrava://app/...").
bool is_app_uri(std::string_view uri);

// The policy served with every HTML page, the script digest in script-src.
std::string content_security_policy(std::string_view app_js_digest);

// One answer of the app's origin to a request for a path.
struct ServedFile {
  int status = 404;
  std::string content_type;
  std::string body;
  std::string csp;  // set for HTML pages
};
ServedFile serve_app_path(const AppContext& context, std::string_view path);

}  // namespace kestrava
