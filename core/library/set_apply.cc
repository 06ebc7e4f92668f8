/*
 * Turns the entries of a set into the keys of wanted mods, then calls the switch function for the
 * mods whose enabled flag disagrees. apply_to_mods makes the decisions on a listing it is given,
 * and apply_set supplies a fresh listing and the real switch.
 */
#include "core/library/set_apply.h"

#include <algorithm>
#include <set>

#include "core/library/switch.h"

namespace kestrava {

bool entry_matches(const Entry& entry, const ListedMod& mod) {
  if (entry.k == mod.key) return true;
  return entry.i == mod.id && entry.k.starts_with("loader:") == (mod.source == ModSource::loader);
}

// Keys get a full pass of their own, or an earlier copy with the same id would win. The pointer
// refers into mods and lasts only as long as that vector is unchanged.
const ListedMod* entry_mod(const std::vector<ListedMod>& mods, const Entry& entry) {
  for (const auto& mod : mods)
    if (mod.key == entry.k) return &mod;
  for (const auto& mod : mods)
    if (entry_matches(entry, mod)) return &mod;
  return nullptr;
}

std::optional<Entry> next_missing_entry(std::span<const Entry>& remaining, const std::vector<ListedMod>& mods) {
  while (!remaining.empty()) {
    const Entry& entry = remaining.front();
    // Advancing before the test is what lets missing_entries end: otherwise each call would find
    // the same entry again.
    remaining = remaining.subspan(1);
    const bool named = std::any_of(mods.begin(), mods.end(), [&](const ListedMod& mod) { return entry_matches(entry, mod); });
    if (!named) return entry;
  }
  return std::nullopt;
}

std::vector<Entry> missing_entries(std::span<const Entry> entries, const std::vector<ListedMod>& mods) {
  std::vector<Entry> missing;
  while (auto entry = next_missing_entry(entries, mods)) missing.push_back(std::move(*entry));
  return missing;
}

ApplyResult apply_to_mods(const std::vector<ListedMod>& mods, std::span<const Entry> entries,
                          const SwitchMod& switch_mod) {
  ApplyResult result;
  result.missing = missing_entries(entries, mods);
  // Repeated entries fall together here. Of several copies sharing an id, only the one entry_mod
  // picks for an entry is wanted.
  std::set<std::string> wanted;
  for (const auto& entry : entries)
    if (const ListedMod* mod = entry_mod(mods, entry)) wanted.insert(mod->key);

  // The count rises only on success, and a failure becomes text, so neither pass stops early.
  auto try_switch = [&](const ListedMod& mod, bool on, uint64_t& count) {
    if (auto switched = switch_mod(mod, on); switched) {
      ++count;
    } else {
      result.failed.push_back(mod.name + ": " + switched.error().text());
    }
  };
  // Everything unwanted goes off before anything comes on, so two mods that
  // clash are never on together.
  for (const auto& mod : mods)
    if (mod.enabled && !wanted.contains(mod.key)) try_switch(mod, false, result.off);
  for (const auto& mod : mods)
    if (!mod.enabled && wanted.contains(mod.key)) try_switch(mod, true, result.on);
  return result;
}

ApplyResult apply_set(const Game& game, std::span<const Entry> entries) {
  const Shelf shelf = list_mods(game);
  return apply_to_mods(shelf.mods, entries, [&](const ListedMod& mod, bool on) {
    return set_mod_enabled(game, mod, on);
  });
}

}  // namespace kestrava
