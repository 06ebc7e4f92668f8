// Workshop item details from the Steam Web API (GetPublishedFileDetails,
// asked without a key): title, description, preview, size, dates,
// subscribers and tags of the game's published, unbanned items.
//
// Each call makes one HTTPS request on the calling thread with a fresh
// http_agent; nothing is kept. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/user_error.h"
#include "core/services/endpoints.h"
#include "core/services/http.h"

namespace kestrava {

inline constexpr size_t kItemDescriptionChars = 4000;
// The same bound as the loader's release lookup: 10 MiB.
inline constexpr size_t kItemDetailsBodyLimit = 10485760;

struct WorkshopItem {
  std::string id;
  std::string title;
  std::string description;
  std::string preview;  // an https address, or empty
  uint64_t bytes = 0;
  uint64_t updated = 0;
  uint64_t subscribers = 0;
  std::vector<std::string> tags;
};

// A non-negative integer, or a string of decimal digits (one leading "+")
// within 64 bits; anything else reads as 0.
uint64_t json_u64(const nlohmann::json& value);

// The kept entries of an answer body, in the order of the asked ids (an id
// asked twice is answered twice; ids without an entry are left out).
Result<std::vector<WorkshopItem>> items_from_details(std::string_view body, const std::vector<uint64_t>& ids);

// Asks the build-time Steam Web API host. No ids: no request.
Result<std::vector<WorkshopItem>> workshop_item_details(const std::vector<uint64_t>& ids);
// The same request to a given host and agent (tests use loopback ones).
Result<std::vector<WorkshopItem>> workshop_item_details_from(const HttpAgent& agent, std::string_view host,
                                                             const std::vector<uint64_t>& ids);

// The item as the page reads it: id, title, description, preview, bytes,
// updated, subscribers, tags.
nlohmann::json workshop_item_json(const WorkshopItem& item);

}  // namespace kestrava
