/*
 * Checks the parts of the loader lookup that need no network: reading a release record, choosing
 * the download, judging its address and writing the result as JSON. The tests of the choice build
 * a record with asset(), dump it to text and pass it through parse_rel and then choose_release, so
 * both are exercised together. Addresses are built on kPage, which is also the page they are
 * checked against. Most tests walk a table of cases and print the case's input or label on
 * failure.
 */
#include "core/services/loader.h"

#include <gtest/gtest.h>

namespace kestrava {
namespace {

using nlohmann::json;

constexpr const char* kPage = "https://github.com/quillmoss/LoamValeModLoader";

// A null digest leaves the field out instead of writing null.
json asset(const std::string& name, const std::string& url, json digest = nullptr, uint64_t size = 10) {
  json a = {{"name", name}, {"browser_download_url", url}, {"size", size}};
  if (!digest.is_null()) a["digest"] = digest;
  return a;
}

std::string good_url(const std::string& file) {
  return std::string(kPage) + "/releases/download/v1.0/" + file;
}

// A name counts if it starts with "LoamValeModLoader_" and ends in ".zip", both in exactly this
// case, and is not the SDK's. The first such asset decides: if its address is wrong the lookup
// fails, even when a later asset would do.
TEST(LoaderRelease, ChoosesTheFirstPlayerDownloadAndChecksOnlyIt) {
  struct Case {
    const char* what;
    json assets;
    std::string file;   // chosen file, or empty for an error
    std::string error;
  };
  const Case cases[] = {
      {"SDK first, player second",
       json::array({asset("LoamValeModLoader_SDK_1.zip", good_url("a")), asset("LoamValeModLoader_1.zip", good_url("b"))}),
       "LoamValeModLoader_1.zip", ""},
      {"prefix in another case and upper-case extension",
       json::array({asset("loamvalemodloader_1.zip", good_url("a")), asset("LoamValeModLoader_1.ZIP", good_url("b"))}), "",
       "The latest loader release has no download for players."},
      {"first passing points elsewhere, a later good one is not tried",
       json::array({asset("LoamValeModLoader_1.zip", "https://example.org/x.zip"),
                    asset("LoamValeModLoader_2.zip", good_url("b"))}),
       "", "The loader's download link points somewhere unexpected, so it was not used."},
      {"no assets", json::array(), "", "The latest loader release has no download for players."},
  };
  for (const auto& c : cases) {
    auto rel = parse_rel(json{{"tag_name", "v1.0"}, {"assets", c.assets}}.dump());
    ASSERT_TRUE(rel) << c.what;
    auto release = choose_release(*rel, kPage);
    if (c.error.empty()) {
      ASSERT_TRUE(release) << c.what << ": " << release.error().text();
      EXPECT_EQ(release->file, c.file) << c.what;
    } else {
      ASSERT_FALSE(release) << c.what;
      EXPECT_EQ(release.error().text(), c.error) << c.what;
    }
  }
}

// Every leading lower-case "v" goes, so "vv2.1" gives "2.1" and "vvv" an empty version, while "V3"
// stays whole. Only what follows "sha256:" is kept, in its own case. "sha256:" alone gives an
// empty digest, which is not the same as none; another algorithm or a shorter text gives none.
TEST(LoaderRelease, VersionAndDigest) {
  struct Case {
    const char* tag;
    json digest;
    const char* version;
    std::optional<std::string> sha256;
  };
  const Case cases[] = {
      {"vv2.1", "sha256:ABCDEF", "2.1", "ABCDEF"},
      {"V3", nullptr, "V3", std::nullopt},
      {"vvv", "sha256:", "", ""},
      {"v1", "sha512:abcd", "1", std::nullopt},
      {"1.2", "sha25", "1.2", std::nullopt},
  };
  for (const auto& c : cases) {
    json a = asset("LoamValeModLoader_x.zip", good_url("x"));
    if (!c.digest.is_null()) a["digest"] = c.digest;
    // The extra field shows that unknown members of the record are ignored.
    auto rel = parse_rel(json{{"tag_name", c.tag}, {"assets", {a}}, {"extra", 1}}.dump());
    ASSERT_TRUE(rel);
    auto release = choose_release(*rel, kPage);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, c.version) << c.tag;
    EXPECT_EQ(release->sha256, c.sha256) << c.tag;
  }
}

// The wording is compared exactly, so a change to the reader's texts shows up here. The last case
// nests 100000 arrays inside a field the record does not use, and the depth limit must still stop
// it.
TEST(LoaderRelease, RecordErrorsComeFromTheReader) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"tag_name":"v1"})", "missing field `assets` in struct Rel"},
      {R"({"assets":[]})", "missing field `tag_name` in struct Rel"},
      {R"({"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u"}]})", "missing field `size` in struct Asset"},
      {R"({"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u","size":-1}]})",
       "invalid type: integer `-1`, expected u64"},
      {R"([1])", "invalid type: sequence, expected struct Rel"},
      {R"({"tag_name":"v1","assets":[5]})", "invalid type: integer `5`, expected struct Asset"},
      {R"({"tag_name":"v1","assets":[],"extra":)" + std::string(100000, '['), "values nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    auto rel = parse_rel(c.body);
    ASSERT_FALSE(rel) << c.body;
    EXPECT_EQ(rel.error().text(), c.error);
  }
  // Broken JSON only has to fail; its message is left open.
  EXPECT_FALSE(parse_rel("{not json"));
}

TEST(LoaderRelease, DownloadAddressStaysUnderTheRepositoryPage) {
  const std::string page = kPage;
  struct Case {
    std::string url;
    bool ok;
  };
  // "Evil" directly after the page shares the text but not the "/", so it is another repository.
  // Dot segments are refused in plain and encoded form, even "/./", which would stay under the
  // page.
  const Case cases[] = {
      {page + "/releases/download/v1/LoamValeModLoader_1.zip", true},
      {page + "/", true},
      {page, false},  // the "/" after the page is part of the prefix
      {page + "Evil/releases/x.zip", false},
      {page + "/../other/x.zip", false},
      {page + "/releases/./x.zip", false},
      {page + "/%2e%2e/other/x.zip", false},
      {page + "/..%2Fother/x.zip", false},
      {page + "/..\\other/x.zip", false},
      {page + "/releases%5c..%5cx.zip", false},
      {"http://github.com/quillmoss/LoamValeModLoader/x.zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(download_address_ok(c.url, page), c.ok) << c.url;
}

TEST(LoaderRelease, JsonFormHasNullForAMissingDigest) {
  // nlohmann::json sorts object keys, so the dump is in alphabetical order whatever order
  // release_json fills them in.
  const json out = release_json(Release{"1.0", "f.zip", 12, "u", std::nullopt});
  EXPECT_EQ(out.dump(), R"({"bytes":12,"file":"f.zip","sha256":null,"url":"u","version":"1.0"})");
}

}  // namespace
}  // namespace kestrava
