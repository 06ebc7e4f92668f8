// Workshop links: what a user pastes (a Steam community link, a steam://
// link or the bare item number) turned into the item's id. The community
// site is the build's (steam_community_host, endpoints.h).
//
// Pure functions; safe to call from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/user_error.h"

namespace kestrava {

// The item id in a pasted link or number. Fails with "Paste a Steam Workshop
// link, or the number from the end of one." for text that is neither, and
// with no_item_number_error for a link without a usable number.
Result<uint64_t> parse_workshop_id(std::string_view text);

enum class NumberProblem { empty, too_large };
// "There is no item number in that link." over the integer-parsing text.
UserError no_item_number_error(NumberProblem problem);

}  // namespace kestrava
