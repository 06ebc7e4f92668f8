/*
 * Fills the window application's context from the embedded assets and answers the page's requests
 * out of it. serve_app_path looks a path up in the context, unpacks the asset and, for HTML, adds
 * a policy built from the script digest held in the same context.
 */
#include "app/shell/app_context.h"

namespace kestrava {

AppContext make_app_context() {
  AppContext context;
  context.assets = web_assets();
  context.app_js_digest = std::string(app_js_digest());
  // An icon that is missing or cannot be unpacked leaves the field empty and the context usable.
  if (const WebAsset* icon = find_asset(icon_assets(), "/32x32.png")) {
    if (auto png = decompress_asset(*icon)) context.window_icon_png = std::move(*png);
  }
  return context;
}

std::string start_page_uri(const AppContext& context) {
  return std::string(kAppOrigin) + "/" + context.window.start_page;
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

std::string content_security_policy(std::string_view app_js_digest) {
  std::string script_src = "script-src 'self'";
  if (!app_js_digest.empty()) script_src += " " + std::string(app_js_digest);
  return "default-src 'self'; " + script_src +
         "; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: https:; "
         "connect-src ipc: http://ipc.localhost";
}

ServedFile serve_app_path(const AppContext& context, std::string_view path) {
  ServedFile out;
  const WebAsset* asset = find_asset(context.assets, path);
  // The status keeps its default of 404.
  if (!asset) {
    out.content_type = "text/plain";
    out.body = "Not found";
    return out;
  }
  auto plain = decompress_asset(*asset);
  if (!plain) {
    out.status = 500;
    out.content_type = "text/plain";
    out.body = plain.error().text();
    return out;
  }
  out.status = 200;
  out.content_type = std::string(content_type_for(asset->key));
  out.body = std::move(*plain);
  if (out.content_type == "text/html") out.csp = content_security_policy(context.app_js_digest);
  return out;
}

}  // namespace kestrava
