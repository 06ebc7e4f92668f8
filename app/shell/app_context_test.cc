/*
 * Checks the built-in context, the exact policy text, the serving of embedded assets and the test
 * for the app's own addresses. The tests use the real embedded files, so they also fail when the
 * page, its script or the icon is missing from the build.
 */
#include "app/shell/app_context.h"

#include <gtest/gtest.h>

namespace kestrava {
namespace {

TEST(AppContext, IdentityAndWindowAreTheProgramsOwn) {
  const AppContext context = make_app_context();
  EXPECT_EQ(context.identity.product_name, "Kestrava Companion");
  EXPECT_EQ(context.identity.version, "0.1.1");
  EXPECT_EQ(context.identity.identifier, "com.kestrava.companion");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Kestrava Companion");
  EXPECT_EQ(context.window.width, 1180);
  EXPECT_EQ(context.window.height, 780);
  EXPECT_EQ(context.window.min_width, 860);
  EXPECT_EQ(context.window.min_height, 560);
  EXPECT_EQ(context.window.background.red, 0x17);
  EXPECT_EQ(context.window.background.green, 0x18);
  EXPECT_EQ(context.window.background.blue, 0x1a);
  EXPECT_EQ(context.window.background.alpha, 0xff);
  EXPECT_EQ(start_page_uri(context), "kestrava://app/index.html");
  // A PNG file has these letters after its first byte. With an empty icon, substr throws and the
  // test fails as well.
  EXPECT_EQ(context.window_icon_png.substr(1, 3), "PNG");
}

TEST(AppContext, PolicyHasSixDirectivesInOrderWithTheScriptDigest) {
  const std::string digest = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  // The whole string is compared, so the order and spacing of the directives count too.
  EXPECT_EQ(content_security_policy(digest),
            "default-src 'self'; script-src 'self' " + digest +
                "; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: https:; "
                "connect-src ipc: http://ipc.localhost");
}

TEST(AppContext, ServesAssetsByExactPathWithTypeAndPolicy) {
  const AppContext context = make_app_context();
  const ServedFile page = serve_app_path(context, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("app.js"), std::string::npos);
  EXPECT_EQ(page.csp, content_security_policy(context.app_js_digest));
  EXPECT_NE(page.csp.find(context.app_js_digest), std::string::npos);

  const ServedFile script = serve_app_path(context, "/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.content_type, "text/javascript");
  // Only HTML answers carry a policy.
  EXPECT_EQ(script.csp, "");

  // Lookup is by exact key: "/" does not stand for the start page, dot segments are not resolved
  // and a query is not cut off.
  for (const char* path : {"/", "", "/missing.html", "index.html", "/../ui/index.html", "/app.js?x"}) {
    const ServedFile missing = serve_app_path(context, path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.csp, "") << path;
  }
}

TEST(AppContext, OnlyTheAppsOwnOriginCounts) {
  for (const char* uri : {"kestrava://app/index.html", "kestrava://app/"}) EXPECT_TRUE(is_app_uri(uri)) << uri;
  for (const char* uri : {"kestrava://app", "kestrava://apple/index.html", "kestrava://app.evil/x",
                          "file:///home/u/mod.zip", "https://kestrava.app/", "about:blank", "",
                          "KESTRAVA://app/index.html", "kestrava://other/index.html"}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace kestrava
