// The Workshop commands: "browse", "lookup", "subscribe", "unsubscribe".
// Steam requests run in the Steam child process after App's lock has been
// released; item details come straight from the Steam Web API.
#include <algorithm>
#include <mutex>

#include "app/commands/commands.h"
#include "app/steam_client.h"
#include "core/base/unicode.h"
#include "core/library/game.h"
#include "core/library/game_running.h"
#include "core/services/steam_child.h"
#include "core/services/workshop_items.h"
#include "core/services/workshop_link.h"

namespace kestrava {
namespace {

using nlohmann::json;

// A copy of the game, taken under a short lock.
Result<Game> copy_game(App& app) {
  const std::lock_guard lock(app.mutex);
  auto game = game_on_first_need(app);
  if (!game) return std::unexpected(game.error());
  return clone_game(**game);
}

// The child's value as a Page: {"ids", "total"} in any order (other members
// skipped) or the array [ids, total]. Ids past a page's most are neither read
// nor asked about.
Result<Page> read_page(const json& value) {
  const auto is_u64 = [](const json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
  };
  const json* ids = nullptr;
  const json* total = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Page with 2 elements");
    }
    ids = &value[0];
    total = &value[1];
  } else if (value.is_object()) {
    if (!value.contains("ids")) return fail("missing field `ids`");
    if (!value.contains("total")) return fail("missing field `total`");
    ids = &value["ids"];
    total = &value["total"];
  } else {
    return fail("invalid type: " + std::string(value.type_name()) + ", expected struct Page");
  }
  if (!ids->is_array()) return fail("invalid type: " + std::string(ids->type_name()) + ", expected a sequence");
  Page page;
  for (size_t i = 0; i < std::min(ids->size(), kMostPageIds); ++i) {
    const json& id = (*ids)[i];
    if (!is_u64(id)) return fail("invalid value: " + id.dump() + ", expected u64");
    page.ids.push_back(id.get<uint64_t>());
  }
  if (!is_u64(*total) || total->get<uint64_t>() > 0xFFFFFFFFull) {
    return fail("invalid value: " + total->dump() + ", expected u32");
  }
  page.total = static_cast<uint32_t>(total->get<uint64_t>());
  return page;
}

Result<json> item_request(CommandContext& context, const char* word) {
  auto id = parse_workshop_id(context.text("id"));
  if (!id) return std::unexpected(id.error());
  if (std::string_view(word) == "unsubscribe" && is_game_running()) {
    return fail("Loam Vale is running. Close the game first, then try again.");
  }
  auto game = copy_game(context.app());
  if (!game) return std::unexpected(game.error());
  return run_steam_helper(game->dir, {word, std::to_string(*id)});
}

// One page of Workshop items: the child's search page, then their details.
Result<json> browse_workshop(CommandContext& context) {
  auto game = copy_game(context.app());
  if (!game) return std::unexpected(game.error());
  const std::vector<std::string> words = {"browse", context.text("sort"), std::to_string(context.u32("page")),
                                          std::string(trim_white_space(context.text("search")))};
  auto answer = run_steam_helper(game->dir, words);
  if (!answer) return std::unexpected(answer.error());
  auto page = read_page(*answer);
  if (!page) return std::unexpected(page.error());
  auto items = workshop_item_details(page->ids);
  if (!items) return std::unexpected(items.error());
  json listed = json::array();
  for (const auto& item : *items) listed.push_back(workshop_item_json(item));
  return json{{"total", page->total}, {"items", listed}};
}

}  // namespace

Result<json> cmd_browse(CommandContext& context) { return browse_workshop(context); }

Result<json> cmd_lookup(CommandContext& context) {
  auto id = parse_workshop_id(context.text("link"));
  if (!id) return std::unexpected(id.error());
  auto items = workshop_item_details({*id});
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return fail("Steam has no Loam Vale item at that link.");
  return workshop_item_json(items->front());
}

Result<json> cmd_subscribe(CommandContext& context) { return item_request(context, "subscribe"); }

Result<json> cmd_unsubscribe(CommandContext& context) { return item_request(context, "unsubscribe"); }

}  // namespace kestrava
