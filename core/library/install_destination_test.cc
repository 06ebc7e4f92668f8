/*
 * Pins where each part is installed, which ids are accepted, which paths count as existing copies
 * and in what order, and the text shown for them. The lookups run against a small game folder and
 * profile in a sandbox, which each test fills with just the files it needs. Several tests add a
 * file halfway and ask again, so the order of the writes matters.
 */
#include "core/library/install_destination.h"

#include <gtest/gtest.h>

#include "tests/support/archive_fixtures.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::write_file;

// box has to be declared before game, whose paths are built from it; members are initialised in
// that order.
struct GameTree {
  Sandbox box;
  Game game{box / "game", box / "profile", {}, {box / "profile"}};
};

// Works on the text of the paths only, so links are not resolved and the answer shows just which
// candidate was listed.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.lexically_relative(base).generic_string());
  return out;
}

TEST(InstallDestination, EachPartHasItsPlace) {
  // Neither folder has to exist, as the destination is only put together and not looked up.
  const Game game{"/g", "/p", {}, {}};
  EXPECT_EQ(install_destination(game, ModPart::machine, "truck"), fs::path("/p/mods/truck"));
  EXPECT_EQ(install_destination(game, ModPart::loader, "tool"), fs::path("/g/mods/tool"));
  EXPECT_EQ(install_destination(game, ModPart::site, "hills"), fs::path("/p/sites/hills"));
}

// "..." is an ordinary name, unlike "." and "..". "a/" names one folder but would parse as "a" and
// an empty component, and "C:x" starts like a Windows drive.
TEST(InstallDestination, UsableIdsAreOnePlainComponent) {
  for (const char* id : {"truck", "my_big_truck", "Tool", "a.b", "..."}) EXPECT_TRUE(is_usable_id(id)) << id;
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "/abs", "C:x", "./", "a/"}) EXPECT_FALSE(is_usable_id(id)) << id;
}

// For "truck", the first folder counts by its name although it declares "other", and the next two
// by their declared id, one behind a byte order mark. The last three stay out: an id that is a
// number, a string left open, and "Truck", which differs in case.
TEST(ExistingCopies, MachineCopiesComeInCandidateOrder) {
  GameTree t;
  const fs::path& p = t.game.profile;
  write_file(p / "kestrava-off" / "truck" / "mod.toml", "id = \"other\"\n");
  write_file(p / "mods" / "Truck Renamed" / "mod.toml", "id = \"truck\"\n");
  write_file(p / "kestrava-off" / "old truck" / "mod.toml", "\xef\xbb\xbfid = \"truck\"\n");
  write_file(p / "mods" / "number" / "mod.toml", "id = 5\n");
  write_file(p / "mods" / "broken" / "mod.toml", "id = \"truck\n");
  write_file(p / "mods" / "Truck" / "mod.toml", "id = \"Truck\"\n");
  EXPECT_EQ(relative(existing_copies(t.game, ModPart::machine, "truck"), p),
            (std::vector<std::string>{"kestrava-off/truck", "mods/Truck Renamed", "kestrava-off/old truck"}));
  // The destination itself declares the id too, and is listed once.
  write_file(p / "mods" / "truck" / "mod.toml", "id = \"truck\"\n");
  const auto copies = relative(existing_copies(t.game, ModPart::machine, "truck"), p);
  EXPECT_EQ(copies.front(), "mods/truck");
  EXPECT_EQ(std::count(copies.begin(), copies.end(), "mods/truck"), 1);
  // The three copies from before and the destination.
  EXPECT_EQ(copies.size(), 4u);
}

TEST(ExistingCopies, LoaderAndSiteCandidates) {
  GameTree t;
  const fs::path mods = t.game.dir / "mods";
  write_file(mods / "_tool.zip", "zip");
  // An empty manifest is enough, since loader copies are found by file name.
  write_file(mods / "tool" / "mod.toml", "");
  write_file(mods / "_tool" / "mod.toml", "");
  EXPECT_EQ(relative(existing_copies(t.game, ModPart::loader, "tool"), mods),
            (std::vector<std::string>{"tool", "_tool", "_tool.zip"}));
  write_file(mods / "tool.zip", "zip");
  // tool.zip fills the one gap among the four candidate names.
  EXPECT_EQ(existing_copies(t.game, ModPart::loader, "tool").size(), 4u);
  EXPECT_TRUE(existing_copies(t.game, ModPart::site, "hills").empty());
  write_file(t.game.profile / "sites" / "hills" / "hills.toml", "recipe = 1\n");
  EXPECT_EQ(relative(existing_copies(t.game, ModPart::site, "hills"), t.game.profile),
            (std::vector<std::string>{"sites/hills"}));
}

TEST(ExistingCopies, NothingWithoutABaseFolderOrWithAnUnusableId) {
  GameTree t;
  // Declares the empty id, so looking up "" would find this folder if unusable ids were not
  // refused first.
  write_file(t.game.profile / "mods" / "a" / "mod.toml", "id = \"\"\n");
  for (const char* id : {"", "..", "a/b"}) EXPECT_TRUE(existing_copies(t.game, ModPart::machine, id).empty()) << id;
  const Game no_profile{t.game.dir, {}, {}, {}};
  // With an empty profile the candidate would be just "mods/x", which this folder makes real; only
  // the check for a base folder keeps it out.
  fs::create_directories("mods/x");  // relative to wherever the program runs
  // An EXPECT, so the folder made in the working directory is removed even when this fails.
  EXPECT_TRUE(existing_copies(no_profile, ModPart::machine, "x").empty());
  fs::remove_all("mods");
}

TEST(ReplacesText, VersionOrAnOlderCopy) {
  GameTree t;
  EXPECT_EQ(replaces_text(t.game, ModPart::machine, "truck"), std::nullopt);
  write_file(t.game.profile / "kestrava-off" / "truck" / "mod.toml", "format = 1\nversion = \"1.2\"\n");
  EXPECT_EQ(replaces_text(t.game, ModPart::machine, "truck"), "1.2");
  write_file(t.game.profile / "mods" / "truck" / "mod.toml", "format = 1\n");
  // mods/truck is now the first copy and has no version; the 1.2 of the switched-off copy is not
  // used in its place.
  EXPECT_EQ(replaces_text(t.game, ModPart::machine, "truck"), "an older copy");
  write_file(t.game.dir / "mods" / "tool.zip", "zip");
  EXPECT_EQ(replaces_text(t.game, ModPart::loader, "tool"), "an older copy");
}

}  // namespace
}  // namespace kestrava
