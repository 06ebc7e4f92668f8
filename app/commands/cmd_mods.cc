// "shelf" and "picture": the mod list of the current profile and one mod
// picture as a data URL. Both hold App's lock while they read the disk;
// "shelf" builds its JSON after releasing it.
#include <openssl/evp.h>

#include <mutex>

#include "app/commands/commands.h"
#include "app/commands/reply_fields.h"
#include "core/base/file_read.h"
#include "core/library/store.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxPictureBytes = 4ull * 1024 * 1024;

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The extension as written: text after the last "." of the name, not
// counting a leading ".".
std::string_view written_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return std::string_view(name).substr(dot + 1);
}

// A canonical root, or nothing when it cannot be resolved (missing, say).
std::optional<fs::path> canonical_root(const fs::path& root) {
  if (root.empty()) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  return canonical;
}

Result<nlohmann::json> picture_of(const Game& game, const fs::path& requested) {
  std::error_code ec;
  const fs::path path = fs::canonical(requested, ec);
  if (ec) return fail(system_error(ec));
  std::vector<fs::path> roots;
  // The profile's folders only when there is a profile: an empty profile
  // would otherwise resolve against the working folder.
  if (!game.profile.empty()) {
    roots.push_back(game.profile / "mods");
    roots.push_back(game.profile / "kestrava-off");
  }
  roots.push_back(game.workshop);
  bool inside = false;
  for (const auto& root : roots) {
    const auto canonical = canonical_root(root);
    if (canonical && path_within(path, *canonical)) {
      inside = true;
      break;
    }
  }
  if (!inside || written_extension(path.filename().native()) != "jpg") return fail("not a mod picture");
  // One bounded read, one byte past the limit: no size measured apart from
  // the read that a growing file could outrun.
  auto bytes = read_file_prefix(path, kMaxPictureBytes + 1);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kMaxPictureBytes) return fail("not a mod picture");
  return nlohmann::json("data:image/jpeg;base64," + base64(*bytes));
}

}  // namespace

Result<nlohmann::json> cmd_shelf(CommandContext& context) {
  Shelf shelf;
  {
    std::lock_guard lock(context.app().mutex);
    const auto game = game_on_first_need(context.app());
    if (!game) return std::unexpected(game.error());
    shelf = list_mods(**game);
  }
  return shelf_json(shelf);
}

Result<nlohmann::json> cmd_picture(CommandContext& context) {
  std::lock_guard lock(context.app().mutex);
  const auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  return picture_of(**game, context.path("path"));
}

}  // namespace kestrava
