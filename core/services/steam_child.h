// The Steam child process: one Steamworks request ("browse", "subscribe" or
// "unsubscribe") run in a short-lived process of the program started with
// "--steam-helper", answered as one compact JSON line on standard output:
// {"ok": value} (status 0) or {"error": text} (status 1).
//
// Arguments: [library path, request word, request arguments...]; "browse"
// takes sort, page and search text, the item requests an item id. The child
// sets SteamAppId and SteamGameId, loads the library, starts Steam, performs
// the request, shuts Steam down, frees the library and only then writes its
// line. It bounds its
// own waits: 20 s for a call result, 90 s for a subscribed item's download.
//
// Single-threaded; it changes the process environment, so it is meant to be
// the whole of a process (tests run it in one of their own).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/user_error.h"
#include "core/services/steamworks.h"

namespace kestrava {

inline constexpr auto kDownloadTimeout = std::chrono::seconds(90);

// The most ids one search page holds; the window process takes no more from
// a child, whatever it writes.
inline constexpr size_t kMostPageIds = 100;

struct Page {
  std::vector<uint64_t> ids;  // in Steam's order
  uint32_t total = 0;         // matching items across all pages
};

struct ItemAnswer {
  uint64_t id = 0;  // the id asked for
  bool installed = false;
};

nlohmann::json page_json(const Page& page);
nlohmann::json item_answer_json(const ItemAnswer& answer);

// Standard unsigned integer reading: digits with one optional leading "+";
// errors "cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type".
Result<uint64_t> parse_unsigned(const std::string& text, uint64_t max);

// The interfaces a started Steam gives.
struct SteamSession {
  const SteamLibrary& steam;
  void* ugc;
  void* utils;
};

Result<Page> browse_page(const SteamSession& session, const std::string& sort, uint32_t page,
                         const std::string& search);
Result<ItemAnswer> subscribe_item(const SteamSession& session, uint64_t id);
Result<ItemAnswer> unsubscribe_item(const SteamSession& session, uint64_t id);

// The whole request: the answer value or the error, Steam already shut down.
Result<nlohmann::json> steam_child_request(const std::vector<std::string>& args,
                                           SteamClock clock = real_steam_clock());
// Runs the request and writes its one line; answers the exit status.
int steam_helper_run(const std::vector<std::string>& args, std::ostream& out,
                     SteamClock clock = real_steam_clock());

}  // namespace kestrava
