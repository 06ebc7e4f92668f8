/*
 * Checks the HTTPS client against a loopback server whose certificates come from an authority made
 * for the test. The fixture makes the authority, starts the server with it and builds an agent
 * trusting it; tests then ask for paths that make the server answer with a given size, status or
 * redirect. Several refusal tests look for words of libcurl's message, so they check the reason as
 * well as the failure. The staged test starts its own server, which also gets a folder with a file
 * to serve.
 */
#include "core/services/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base/build_config.h"
#include "tests/support/loopback_https.h"

namespace kestrava {
namespace {

using testing::LoopbackHttps;
using testing::TestAuthority;

class HttpTest : public ::testing::Test {
 protected:
  // The order matters: the server needs the authority's certificate, and agent_ only views ca_pem,
  // so authority_ must not be made again or destroyed while agent_ is in use. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(authority_.make());
    ASSERT_TRUE(server_.start(authority_));
    agent_ = http_agent_trusting(authority_.ca_pem);
  }

  TestAuthority authority_;
  LoopbackHttps server_;
  HttpAgent agent_;
};

TEST(HttpAgentTest, CarriesTheFixedSettingsAndTheEmbeddedRoots) {
  const HttpAgent agent = http_agent();
  EXPECT_EQ(agent.user_agent, "KestravaCompanion/" + std::string(kVersion));
  EXPECT_EQ(agent.connect_timeout_seconds, 10);
  EXPECT_EQ(agent.deadline_seconds, 120);
  EXPECT_EQ(agent.max_redirects, 5);
  EXPECT_EQ(agent.trusted_roots_pem, embedded_root_authorities());
  // Two empty views would pass the comparison above, so this makes sure that a certificate is
  // really embedded.
  EXPECT_NE(embedded_root_authorities().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

TEST(FormEncodeTest, PercentEncodesEverythingButUnreservedBytes) {
  EXPECT_EQ(form_encode({{"itemcount", "2"}, {"publishedfileids[0]", "42"}}),
            "itemcount=2&publishedfileids%5B0%5D=42");
  // Encoding goes byte by byte: "é" is two bytes in UTF-8 and becomes %C3%A9. An empty value keeps
  // its "=".
  EXPECT_EQ(form_encode({{"a b", "x&y=z~._-"}, {"é", ""}}), "a%20b=x%26y%3Dz~._-&%C3%A9=");
  EXPECT_EQ(form_encode({}), "");
}

TEST_F(HttpTest, BodyCapHoldsAtTheExactByte) {
  struct Case {
    size_t size, cap;
    bool over;
  };
  // 11 bytes against cap 10 is the smallest excess; equal sizes must not set over_cap. The
  // 300000-byte body is larger than libcurl's write chunk, so the cap falls in a later write_body
  // call.
  for (const Case c : {Case{0, 10, false}, Case{10, 10, false}, Case{11, 10, true},
                       Case{9, 10, false}, Case{300000, 100001, true}, Case{100001, 100001, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, cap " + std::to_string(c.cap));
    const auto got = http_get(agent_, server_.url("/bytes/" + std::to_string(c.size)), c.cap);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body.size(), std::min(c.size, c.cap));
    EXPECT_EQ(got->over_cap, c.over);
  }
}

TEST_F(HttpTest, FollowsFiveRedirectsButNotSix) {
  const auto five = http_get(agent_, server_.url("/redirect/5"), 100);
  ASSERT_TRUE(five.has_value()) << five.error().text();
  EXPECT_EQ(five->body, "arrived");
  // The sixth hop passes max_redirects, and libcurl then fails instead of returning the last 3xx
  // answer.
  const auto six = http_get(agent_, server_.url("/redirect/6"), 100);
  ASSERT_FALSE(six.has_value());
  EXPECT_NE(six.error().text().find("redirect"), std::string::npos) << six.error().text();
}

// The two halves meet different options in apply_settings: the redirect is stopped by
// CURLOPT_REDIR_PROTOCOLS_STR, the direct address by CURLOPT_PROTOCOLS_STR.
TEST_F(HttpTest, RefusesARedirectToPlainHttpAndPlainHttpItself) {
  const auto redirected = http_get(agent_, server_.url("/to-http"), 100);
  ASSERT_FALSE(redirected.has_value());
  // Refused for its scheme, not for what the TLS port would answer to http.
  EXPECT_NE(redirected.error().text().find("\"http\" not supported"), std::string::npos)
      << redirected.error().text();
  const auto plain = http_get(agent_, "http://" + server_.host() + "/bytes/1", 100);
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(plain.error().text().find("\"http\" not supported"), std::string::npos) << plain.error().text();
}

TEST_F(HttpTest, StatusFourHundredAndAboveFails) {
  for (const int status : {400, 404, 500, 503}) {
    const auto got = http_get(agent_, server_.url("/status/" + std::to_string(status)), 100);
    ASSERT_FALSE(got.has_value()) << status;
    EXPECT_NE(got.error().text().find(std::to_string(status)), std::string::npos);
  }
  // 204 carries no body, so nothing is written to the response's string and it must still count as
  // a success.
  const auto fine = http_get(agent_, server_.url("/status/204"), 100);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->status, 204);
}

TEST_F(HttpTest, UnknownAuthorityIsRefusedEvenWhenTheEnvironmentNamesIt) {
  // The compiled-in roots do not hold the test authority; the variables
  // OpenSSL and curl's tool read must not add it.
  const std::string ca = authority_.ca_file.string();
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) setenv(name, ca.c_str(), 1);
  setenv("SSL_CERT_DIR", authority_.dir.path().c_str(), 1);
  const auto product = http_get(http_agent(), server_.url("/bytes/1"), 100);
  ASSERT_FALSE(product.has_value());
  EXPECT_NE(product.error().text().find("certificate"), std::string::npos) << product.error().text();

  TestAuthority other;
  ASSERT_TRUE(other.make());
  const auto stranger = http_get(http_agent_trusting(other.ca_pem), server_.url("/bytes/1"), 100);
  ASSERT_FALSE(stranger.has_value());
  EXPECT_NE(stranger.error().text().find("certificate"), std::string::npos) << stranger.error().text();
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) unsetenv(name);

  // The same server answers the right agent, so the two refusals came from trust and not from a
  // broken server.
  EXPECT_TRUE(http_get(agent_, server_.url("/bytes/1"), 100).has_value());
}

// The chain is good here and the name is wrong, so CURLOPT_SSL_VERIFYHOST is what must refuse it.
TEST_F(HttpTest, ACertificateOfTheTrustedAuthorityForAnotherHostIsRefused) {
  LoopbackHttps elsewhere;
  ASSERT_TRUE(elsewhere.start(authority_.other_host_cert, authority_.other_host_key));
  const auto got = http_get(agent_, elsewhere.url("/bytes/1"), 100);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().text().find("host name"), std::string::npos) << got.error().text();
}

TEST_F(HttpTest, ProxiesOfTheEnvironmentAreIgnored) {
  // Port 9 on loopback refuses connections: a request through it would fail.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  const auto got = http_get(agent_, server_.url("/bytes/3"), 100);
  // Cleared before the ASSERT, which could leave the function and let the variables reach later
  // tests.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) {
    unsetenv(name);
  }
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->body, "kkk");
}

TEST_F(HttpTest, SendsTheUserAgentAndTheCallersHeadersOnly) {
  const auto got = http_get(agent_, server_.url("/headers"), 10000, {"X-Extra: yes"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  const auto headers = nlohmann::json::parse(got->body);
  EXPECT_EQ(headers.at("user-agent"), "KestravaCompanion/" + std::string(kVersion));
  EXPECT_EQ(headers.at("x-extra"), "yes");
  EXPECT_FALSE(headers.contains("proxy-connection"));
}

TEST_F(HttpTest, PostsAFormEncodedBody) {
  const auto got = http_post_form(agent_, server_.url("/echo"),
                                  {{"itemcount", "1"}, {"publishedfileids[0]", "42"}}, 10000);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  const auto echo = nlohmann::json::parse(got->body);
  EXPECT_EQ(echo.at("body"), "itemcount=1&publishedfileids%5B0%5D=42");
  EXPECT_EQ(echo.at("headers").at("content-type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpTest, NoServerIsAFailureNamingTheAddress) {
  const auto got = http_get(agent_, "https://127.0.0.1:9/", 100);
  ASSERT_FALSE(got.has_value());
  // rfind with position 0 matches at the start or not at all, so this is a prefix test.
  EXPECT_EQ(got.error().message.rfind("https://127.0.0.1:9/: ", 0), 0u) << got.error().text();
}

// A staged GET tells a body cut short from an answer never had; both carry
// the text http_get gives.
TEST(HttpStagedTest, TellsAFailureWhileReadingFromAFailedRequest) {
  TestAuthority authority;
  ASSERT_TRUE(authority.make());
  auto root = make_temp_dir();
  ASSERT_TRUE(root.has_value());
  // The temporary stream is closed at the end of this statement, so the whole file is written
  // before the server starts.
  std::ofstream(root->path() / "file.bin", std::ios::binary) << std::string(200000, 'b');
  LoopbackHttps server;
  ASSERT_TRUE(server.start(authority, {"--root", root->path().string()}));
  const HttpAgent agent = http_agent_trusting(authority.ca_pem);

  struct Case {
    std::string url;
    HttpStage stage;
  };
  // Only the first address gets a 2xx status before it fails; the others end at 404, at a refused
  // redirect or without a connection.
  const std::vector<Case> cases = {
      {server.url("/cut/file.bin"), HttpStage::reading},
      {server.url("/status/404"), HttpStage::request},
      {server.url("/to-http"), HttpStage::request},
      {"https://127.0.0.1:9/", HttpStage::request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The cap of 1048576 bytes is far above the 200000 in the file, so a short body cannot come
    // from the cap.
    const auto staged = http_get_staged(agent, c.url, 1 << 20);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().stage, c.stage);
    const auto plain = http_get(agent, c.url, 1 << 20);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(staged.error().error.text(), plain.error().text());
    EXPECT_EQ(plain.error().message.rfind(c.url + ": ", 0), 0u) << plain.error().text();
  }
  // The same file without the cut arrives whole, so the reading failure above came from the cut.
  const auto whole = http_get_staged(agent, server.url("/file.bin"), 1 << 20);
  ASSERT_TRUE(whole.has_value()) << whole.error().error.text();
  EXPECT_EQ(whole->body.size(), 200000u);
}

}  // namespace
}  // namespace kestrava
