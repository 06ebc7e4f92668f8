// Share codes: one line of text that carries a saved set between players,
// "KESTRAVA1-" followed by the set's compact JSON in URL-safe Base64 without
// padding. Reading is strict and bounded, since a code is other people's
// text: its names, keys and versions stay data and never become paths.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/user_error.h"
#include "core/library/sets.h"

namespace kestrava {

inline constexpr std::string_view kShareCodePrefix = "KESTRAVA1-";
inline constexpr size_t kMaxShareBodyBytes = 200000;
inline constexpr size_t kMaxShareEntries = 1000;
inline constexpr size_t kMaxSetNameChars = 40;

// The set as compact JSON: {"name":..,"mods":[{"k","i","n"[,"v"]}..]}.
std::string share_json(const Set& set);
std::string share_code(const Set& set);

// URL-safe Base64 (RFC 4648 alphabet "-" and "_"), no padding.
std::string encode_base64url(std::string_view bytes);
// Refuses symbols outside the alphabet, padding, a length of 4n+1 and stray
// bits in the last symbol; the error's message is the decoder's text.
Result<std::string> decode_base64url(std::string_view body);

// "That share code is incomplete. Copy all of it." over the decoder's error.
UserError share_code_incomplete(const UserError& decoder_error);

// Reads a pasted code into a set: white space anywhere is dropped, then the
// prefix, the body's length, its Base64, its JSON and the entry count are
// tested in that order, each with its own message.
Result<Set> read_share_code(std::string_view code);

// An imported set's name: control characters removed, the first 40
// characters kept, "Shared set" when nothing but white space is left.
std::string clean_set_name(std::string_view name);
// name, or name + " (2)", " (3)", ... whichever no saved set has yet.
std::string unique_set_name(const std::string& name, const std::vector<Set>& sets);

// The number of Unicode scalar values of a UTF-8 text.
size_t count_chars(std::string_view text);

}  // namespace kestrava
