// The Collections page's commands: saved sets listed, saved, applied,
// deleted, shared as codes and imported from codes.
//
// Every change of "sets.json" goes through update_sets, whose lock
// serialises the writers: "sets_save" and "sets_apply" also hold App's lock,
// "sets_delete" and "sets_import" take only that one, so none of them can
// drop another's change. "sets_code" only reads, and hands out only codes
// that "sets_import" takes.
#include <algorithm>

#include "app/commands/commands.h"
#include "core/base/unicode.h"
#include "core/library/set_apply.h"
#include "core/library/sets.h"
#include "core/library/share_code.h"

namespace kestrava {
namespace {

using nlohmann::json;

json set_mods_json(const std::vector<Entry>& entries) {
  json out = json::array();
  for (const auto& entry : entries) {
    json item = {{"k", entry.k}, {"i", entry.i}, {"n", entry.n}};
    if (!entry.v.empty()) item["v"] = entry.v;
    out.push_back(std::move(item));
  }
  return out;
}

const Set* find_set(const Sets& sets, const std::string& name) {
  for (const auto& set : sets.sets)
    if (set.name == name) return &set;
  return nullptr;
}

}  // namespace

Result<json> cmd_sets_list(CommandContext& context) {
  auto sets = load_sets(app_dir());
  if (!sets) return std::unexpected(sets.error());
  json missing = json::array();
  {
    std::lock_guard lock(context.app().mutex);
    // Without a game nothing can be missing; that is no error here.
    if (auto game = game_on_first_need(context.app()); game) {
      for (const auto& set : sets->sets) {
        const Shelf shelf = list_mods(**game);
        missing.push_back(set_mods_json(missing_entries(set.mods, shelf.mods)));
      }
    }
  }
  json list = json::array();
  for (const auto& set : sets->sets) list.push_back({{"name", set.name}, {"mods", set_mods_json(set.mods)}});
  return json{{"active", sets->active ? json(*sets->active) : json(nullptr)}, {"sets", std::move(list)},
              {"missing", std::move(missing)}};
}

Result<json> cmd_sets_save(CommandContext& context) {
  std::lock_guard lock(context.app().mutex);
  auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  const std::string name(trim_white_space(context.text("name")));
  const size_t chars = count_chars(name);
  if (chars == 0 || chars > kMaxSetNameChars) return fail("Give the set a name of 1 to 40 characters.");
  Set set{name, {}};
  for (const auto& mod : list_mods(**game).mods)
    if (mod.enabled) set.mods.push_back(Entry{mod.key, mod.id, mod.name, mod.version});
  auto done = update_sets(app_dir(), [&](Sets& sets) -> Result<void> {
    sets.active = name;
    upsert_set(sets.sets, std::move(set));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Result<json> cmd_sets_apply(CommandContext& context) {
  if (auto refused = refuse_if_running(); !refused) return std::unexpected(refused.error());
  const std::string name = context.text("name");
  std::lock_guard lock(context.app().mutex);
  auto game = game_on_first_need(context.app());
  if (!game) return std::unexpected(game.error());
  auto sets = load_sets(app_dir());
  if (!sets) return std::unexpected(sets.error());
  const Set* set = find_set(*sets, name);
  if (!set) return fail("That collection is gone.");
  const std::vector<Entry> entries = set->mods;
  const ApplyResult result = apply_set(**game, entries);
  // Read again for the write: an import or delete may have come meanwhile.
  auto done = update_sets(app_dir(), [&](Sets& latest) -> Result<void> {
    latest.active = name;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return json{{"on", result.on}, {"off", result.off}, {"missing", set_mods_json(result.missing)},
              {"failed", result.failed}};
}

Result<json> cmd_sets_delete(CommandContext& context) {
  const std::string name = context.text("name");
  // Written also when nothing matched, so a missing file is created empty.
  auto done = update_sets(app_dir(), [&](Sets& sets) -> Result<void> {
    std::erase_if(sets.sets, [&](const Set& set) { return set.name == name; });
    if (sets.active == name) sets.active.reset();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Result<json> cmd_sets_code(CommandContext& context) {
  auto sets = load_sets(app_dir());
  if (!sets) return std::unexpected(sets.error());
  const Set* set = find_set(*sets, context.text("name"));
  if (!set) return fail("That collection is gone.");
  std::string code = share_code(*set);
  // A code handed out must import: whatever the import would refuse (too
  // many mods, too long) is refused here, with the import's own sentence.
  if (auto imported = read_share_code(code); !imported) return std::unexpected(imported.error());
  return json(std::move(code));
}

Result<json> cmd_sets_import(CommandContext& context) {
  auto set = read_share_code(context.text("code"));
  if (!set) return std::unexpected(set.error());
  const std::string cleaned = clean_set_name(set->name);
  std::string saved_as;
  auto done = update_sets(app_dir(), [&](Sets& sets) -> Result<void> {
    saved_as = unique_set_name(cleaned, sets.sets);
    set->name = saved_as;
    upsert_set(sets.sets, std::move(*set));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return json(saved_as);
}

}  // namespace kestrava
