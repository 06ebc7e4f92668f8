// Workshop links: what a user pastes (a Steam community link, a steam://
// link or the bare item number) turned into the item's id.
//
// Pure functions; safe to call from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/user_error.h"

namespace kestrava {

// The Steam community site's host name, a build-time setting.
#ifndef KESTRAVA_STEAM_COMMUNITY_HOST
#define KESTRAVA_STEAM_COMMUNITY_HOST "steamcommunity.com"
#endif
inline constexpr std::string_view kSteamCommunityHost = KESTRAVA_STEAM_COMMUNITY_HOST;

// The item id in a pasted link or number. Fails with "Paste a Steam Workshop
// link, or the number from the end of one." for text that is neither, and
// with no_item_number_error for a link without a usable number.
Result<uint64_t> parse_workshop_id(std::string_view text);

enum class NumberProblem { empty, too_large };
// "There is no item number in that link." over the integer-parsing text.
UserError no_item_number_error(NumberProblem problem);

// A whole unsigned decimal number: at most one leading "+", then one or more
// ASCII digits (leading zeros allowed), within 64 bits; nullopt otherwise.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace kestrava
