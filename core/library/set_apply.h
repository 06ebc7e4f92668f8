// Tying a saved set's entries to the listed mods, and applying a set to the
// current profile: every mod the set does not want is switched off first,
// then every wanted mod that is off is switched on. A mod that fails to
// switch is reported and the others are still tried.
//
// No state; apply_set lists the mods once and decides everything from that
// one listing. Callers hold the shared state's lock and have refused while
// the game runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/user_error.h"
#include "core/library/game.h"
#include "core/library/sets.h"
#include "core/library/store.h"

namespace kestrava {

struct ApplyResult {
  std::vector<Entry> missing;       // entries that name no listed mod, in set order
  std::vector<std::string> failed;  // "{name}: {error with causes}" per failed switch
  uint64_t on = 0;
  uint64_t off = 0;
};

// The entry names the mod by its exact key, or by its exact id when both or
// neither are loader mods.
bool entry_matches(const Entry& entry, const ListedMod& mod);
// The mod with the entry's key, else the first that entry_matches, else none.
const ListedMod* entry_mod(const std::vector<ListedMod>& mods, const Entry& entry);
// A copy of the next entry of remaining that names no listed mod; remaining
// advances past every entry looked at.
std::optional<Entry> next_missing_entry(std::span<const Entry>& remaining, const std::vector<ListedMod>& mods);
// Every entry that names no listed mod, in order.
std::vector<Entry> missing_entries(std::span<const Entry> entries, const std::vector<ListedMod>& mods);

using SwitchMod = std::function<Result<void>(const ListedMod& mod, bool on)>;
// The two passes over an existing listing, switching through switch_mod.
ApplyResult apply_to_mods(const std::vector<ListedMod>& mods, std::span<const Entry> entries,
                          const SwitchMod& switch_mod);
// Lists the game's mods once and applies the entries with set_mod_enabled.
ApplyResult apply_set(const Game& game, std::span<const Entry> entries);

}  // namespace kestrava
