// The loader's lookup and installation against a loopback HTTPS server that
// plays both the GitHub API and the download host.
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/fileops.h"
#include "core/base/sha256.h"
#include "core/formats/zip_write.h"
#include "core/services/loader.h"
#include "tests/support/loopback_https.h"
#include "tests/support/test_files.h"

namespace kestrava {
namespace {

using testing_files::read_file;
using testing_files::write_file;

using nlohmann::json;
using testing::LoopbackHttps;
using testing::TestAuthority;

// Builds a real archive on disk and hands back its bytes. The path is fixed, so a second call with
// the same folder relies on ZipWriter::create replacing the earlier made.zip, as the loop over the
// refusals does. Entries keep the names given, case and folders included.
std::string zip_with(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path target = folder / "made.zip";
  auto writer = ZipWriter::create(target);
  EXPECT_TRUE(writer);
  for (const auto& [name, bytes] : entries) EXPECT_TRUE(writer->add_bytes(name, bytes));
  // A ZIP ends with its central directory, so the file is complete only after finish and must not
  // be read before it.
  EXPECT_TRUE(writer->finish());
  return read_file(target);
}

// One server plays both parts: its root is the www folder, where publish lays files out under the
// paths that requests will ask for. data_ is not created here, which lets tests take a missing
// "replaced" folder as proof that nothing was kept.
class LoaderInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The authority has to exist before the server starts with it and before the agent is told to
    // trust it. A failed ASSERT in SetUp also keeps the test body from running.
    ASSERT_TRUE(authority_.make());
    auto root = make_temp_dir();
    ASSERT_TRUE(root);
    root_ = std::move(*root);
    ASSERT_TRUE(server_.start(authority_, {"--root", (root_.path() / "www").string()}));
    agent_ = http_agent_trusting(authority_.ca_pem);
    // Both the published download address and the page given to the lookup come from this value,
    // so choose_release finds the one under the other.
    page_ = server_.url("/quillmoss/LoamValeModLoader");
    game_ = root_.path() / "game";
    data_ = root_.path() / "data";
    fs::create_directories(game_);
  }

  // Publishes a release whose one player asset holds the given ZIP bytes.
  std::string publish(const std::string& zip, json digest) {
    const std::string file = "LoamValeModLoader_2.0.zip";
    write_file(root_.path() / "www/quillmoss/LoamValeModLoader/releases/download/v2.0" / file, zip);
    json asset = {{"name", file},
                  {"browser_download_url", page_ + "/releases/download/v2.0/" + file},
                  {"size", zip.size()}};
    // A null digest leaves the field out altogether, which is how a release without one is made.
    if (!digest.is_null()) asset["digest"] = digest;
    // The braces around asset make an array of one. The lookup strips the "v" from the tag.
    write_file(root_.path() / "www/repos/quillmoss/LoamValeModLoader/releases/latest",
               json{{"tag_name", "v2.0"}, {"assets", {asset}}}.dump());
    return file;
  }

  Result<Release> lookup() { return latest_loader_with(agent_, server_.url(""), page_); }

  TestAuthority authority_;
  LoopbackHttps server_;
  TempDir root_;
  HttpAgent agent_;
  std::string page_;
  fs::path game_, data_;
};

// The archive holds the loader as bin/VERSION.DLL and the digest is published in capitals. The
// test passes only if the entry is found inside a folder and in another case, and if the digest is
// compared without regard to case.
TEST_F(LoaderInstall, AMatchingDownloadReplacesTheLoaderAndKeepsTheOldOne) {
  const std::string zip = zip_with(root_.path(), {{"readme.txt", "hi"}, {"bin/VERSION.DLL", "MZnew loader"}});
  publish(zip, "sha256:" + [&] {
    std::string upper = sha256_hex(zip);
    // toupper is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  write_file(game_ / "version.dll", "MZold loader");
  auto release = lookup();
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->version, "2.0");
  ASSERT_TRUE(install_loader_with(agent_, game_, *release, data_)) << "install";
  EXPECT_EQ(read_file(game_ / "version.dll"), "MZnew loader");
  EXPECT_TRUE(fs::is_directory(game_ / "mods"));
  std::vector<fs::path> kept = walk_files(data_ / "replaced");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "MZold loader");
  EXPECT_TRUE(kept[0].filename().string().ends_with("-version.dll"));
}

// A game folder without a loader keeps nothing; every later installation
// keeps the loader it replaces under a name of its own.
TEST_F(LoaderInstall, OnlyAPresentLoaderIsKeptAndEachUnderItsOwnName) {
  const std::string zip = zip_with(root_.path(), {{"version.dll", "MZloader"}});
  publish(zip, "sha256:" + sha256_hex(zip));
  auto release = lookup();
  ASSERT_TRUE(release) << release.error().text();
  ASSERT_TRUE(install_loader_with(agent_, game_, *release, data_));
  // This has to be checked before the second installation, which creates the folder. Three
  // installations leave two copies, because the first had nothing to replace.
  EXPECT_FALSE(fs::exists(data_ / "replaced"));
  ASSERT_TRUE(install_loader_with(agent_, game_, *release, data_));
  ASSERT_TRUE(install_loader_with(agent_, game_, *release, data_));
  const std::vector<fs::path> kept = walk_files(data_ / "replaced");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0].filename(), kept[1].filename());
  for (const auto& file : kept) EXPECT_EQ(read_file(file), "MZloader");
}

// A refusal must leave no trace: the old loader unchanged, no kept copy and no mods folder. Any
// step that writes to either folder therefore has to come after all the checks on the download.
TEST_F(LoaderInstall, RefusalsLeaveTheGameFolderByteForByte) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    bool change_a_byte;
    bool with_digest;
    // Empty where only the refusal is tested and not its wording.
    std::string error;
  };
  const Case cases[] = {
      {"one byte changed", {{"version.dll", "MZloader"}}, true, true,
       "The loader download does not match what GitHub lists for it, so it was not installed."},
      {"no digest", {{"version.dll", "MZloader"}}, false, false, ""},
      {"no version.dll", {{"other.dll", "MZloader"}}, false, true, "The loader download has no version.dll in it."},
      {"one byte M", {{"version.dll", "M"}}, false, true, "The loader download is damaged."},
      // A small download can unpack to a huge file, which is never read whole.
      {"version.dll a byte past the download limit",
       {{"version.dll", "MZ" + std::string(kLoaderDownloadLimit - 1, '\0')}}, false, true,
       "The loader download's version.dll is far larger than expected, so it was not used."},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so that one case cannot affect the next.
    write_file(game_ / "version.dll", "MZold loader");
    std::string zip = zip_with(root_.path(), c.entries);
    // Taken before the byte is changed, so the published digest describes the intact archive.
    // Flipping one bit keeps the length, so the size cannot give the change away.
    const std::string digest = sha256_hex(zip);
    if (c.change_a_byte) zip[zip.size() / 2] ^= 1;
    publish(zip, c.with_digest ? json("sha256:" + digest) : json(nullptr));
    auto release = lookup();
    ASSERT_TRUE(release) << c.what;
    auto installed = install_loader_with(agent_, game_, *release, data_);
    ASSERT_FALSE(installed) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(installed.error().text(), c.error) << c.what;
    }
    EXPECT_EQ(read_file(game_ / "version.dll"), "MZold loader") << c.what;
    EXPECT_FALSE(fs::exists(data_ / "replaced")) << c.what;
    EXPECT_FALSE(fs::exists(game_ / "mods")) << c.what;
  }
}

TEST_F(LoaderInstall, AVersionDllOfExactlyTheDownloadLimitIsInstalled) {
  // "MZ" and 67108862 zero bytes make exactly 67108864, which is still allowed; the refusal case
  // above has one byte more. The zeros must be compressed, since a stored archive would pass the
  // limit itself through its headers.
  const std::string dll = "MZ" + std::string(kLoaderDownloadLimit - 2, '\0');
  const std::string zip = zip_with(root_.path(), {{"version.dll", dll}});
  publish(zip, "sha256:" + sha256_hex(zip));
  auto release = lookup();
  ASSERT_TRUE(release) << release.error().text();
  ASSERT_TRUE(install_loader_with(agent_, game_, *release, data_));
  EXPECT_EQ(fs::file_size(game_ / "version.dll"), kLoaderDownloadLimit);
}

TEST_F(LoaderInstall, SizeBoundIsCheckedBeforeAnyRequest) {
  // The address leads to a local port where no server is expected. The size sentence, rather than
  // the download one, shows that the bound was applied before connecting.
  Release release{"1", "LoamValeModLoader_1.zip", kLoaderDownloadLimit + 1, "https://127.0.0.1:1/none", "00"};
  EXPECT_EQ(install_loader_with(agent_, game_, release, data_).error().text(),
            "The loader download is far larger than expected, so it was not used.");
  // Exactly the limit passes the bound, so the same release now gets as far as the failing
  // request.
  release.bytes = kLoaderDownloadLimit;
  EXPECT_EQ(install_loader_with(agent_, game_, release, data_).error().text(),
            "The Mod Loader did not download. Try again.");
}

TEST_F(LoaderInstall, LookupFailuresHaveTheirSentences) {
  // Nothing published yet: the API answers 404.
  EXPECT_EQ(lookup().error().text(),
            "Could not reach GitHub to look for the Mod Loader. Check your connection and try again.");
  // One byte over the limit, and blank, so it is no JSON either. The size error shows that the
  // limit stops the body before the JSON reader sees it.
  write_file(root_.path() / "www/repos/quillmoss/LoamValeModLoader/releases/latest",
             std::string(kLoaderReleaseBodyLimit + 1, ' '));
  EXPECT_EQ(lookup().error().text(), "response too big for into_string");
}

// An answer cut short while its body is read is no unreachable GitHub and no
// failed download: the client's own read error is the answer.
TEST_F(LoaderInstall, BodiesCutShortAnswerTheReadErrorItself) {
  const std::string zip = zip_with(root_.path(), {{"version.dll", "MZ" + std::string(100000, 'l')}});
  const std::string file = publish(zip, "sha256:" + sha256_hex(zip));
  write_file(game_ / "version.dll", "MZold loader");

  const auto looked_up = latest_loader_with(agent_, server_.url("/cut"), page_);
  ASSERT_FALSE(looked_up.has_value());
  const std::string lookup_url = server_.url("/cut/repos/quillmoss/LoamValeModLoader/releases/latest");
  // rfind with position 0 matches only at the start, so this asks whether the text begins with the
  // address. What follows is the client's own wording and is left open.
  EXPECT_EQ(looked_up.error().text().rfind(lookup_url + ": ", 0), 0u) << looked_up.error().text();

  auto release = lookup();
  ASSERT_TRUE(release) << release.error().text();
  // Swapped in after the lookup, because choose_release would turn down an address outside page_.
  // Size and digest still fit the archive, so the cut body is the only thing wrong.
  release->url = server_.url("/cut/quillmoss/LoamValeModLoader/releases/download/v2.0/" + file);
  const auto installed = install_loader_with(agent_, game_, *release, data_);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().text().rfind(release->url + ": ", 0), 0u) << installed.error().text();
  EXPECT_EQ(read_file(game_ / "version.dll"), "MZold loader");
  EXPECT_FALSE(fs::exists(data_ / "replaced"));
}

}  // namespace
}  // namespace kestrava
