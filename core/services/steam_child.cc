/*
 * Carries out one Steam Workshop request, either browsing, subscribing or unsubscribing, and
 * writes the answer as a single line of JSON. steam_helper_run calls steam_child_request, which
 * loads the Steam library named by the first argument, starts Steam, finds the two interfaces and
 * passes the other arguments to perform_request. Steam's functions are looked up by export name at
 * run time, so a missing one becomes an error in the answer. Once Steam has started, the request's
 * result is held until Steam has been shut down, and only then returned.
 */
#include "core/services/steam_child.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/build_config.h"
#include "core/base/text.h"

namespace kestrava {
namespace {

using nlohmann::json;

constexpr int kQueryRankedByVote = 12;  // most unique subscriptions
constexpr int kQueryRankedByText = 11;
constexpr int kQueryRankedByTrend = 3;
constexpr int kQueryRankedByUpdated = 19;
constexpr int kQueryRankedByPublication = 1;
constexpr int kMatchingReadyToUse = 2;
constexpr uint32_t kTrendDays = 7;
// 0x3C covers the bits 4, 8, 16 and 32, so a masked state equal to 4 means that 4 is set and the
// other three are clear. State 5 gives 4 and counts as installed; state 12 stays 12 and does not.
constexpr uint32_t kStateMask = 0x3C;
constexpr uint32_t kStateInstalled = 4;

// A search text overrides the sort, and an unknown or empty sort falls back to the ranking by
// votes.
int query_type_for(const std::string& sort, const std::string& search) {
  if (!search.empty()) return kQueryRankedByText;
  if (sort == "trending") return kQueryRankedByTrend;
  if (sort == "updated") return kQueryRankedByUpdated;
  if (sort == "new") return kQueryRankedByPublication;
  return kQueryRankedByVote;
}

// Releases the query handle on every way out of a browse request.
struct QueryRelease {
  const SteamSession& session;
  steam_flat::ReleaseQueryUGCRequest release;
  uint64_t handle;
  ~QueryRelease() { release(session.ugc, handle); }
};

// Sends a query the caller has created and collects its page. The handle stays the caller's and
// must remain open until the last result is read, because GetQueryUGCResult reads through it.
Result<Page> run_query(const SteamSession& session, uint64_t handle, int query_type,
                       const std::string& search) {
  const SteamLibrary& steam = session.steam;
  if (!search.empty()) {
    std::string text = search;
    // c_str() would end at the first NUL, so "ab", NUL, "cd" would be searched as "ab"; with NULs
    // removed it is "abcd".
    std::erase(text, '\0');
    auto set_text = steam_function<steam_flat::SetSearchText>(steam, "SteamAPI_ISteamUGC_SetSearchText");
    if (!set_text) return std::unexpected(set_text.error());
    (*set_text)(session.ugc, handle, text.c_str());
  } else if (query_type == kQueryRankedByTrend) {
    // Older libraries lack it; the query then goes out with Steam's default.
    if (auto trend = steam_function<steam_flat::SetRankedByTrendDays>(
            steam, "SteamAPI_ISteamUGC_SetRankedByTrendDays")) {
      (*trend)(session.ugc, handle, kTrendDays);
    }
  }
  auto send = steam_function<steam_flat::SendQueryUGCRequest>(steam, "SteamAPI_ISteamUGC_SendQueryUGCRequest");
  if (!send) return std::unexpected(send.error());
  const uint64_t call = (*send)(session.ugc, handle);
  if (call == 0) return fail("Steam turned the request down.");

  std::array<uint8_t, kQueryCompletedSize> completed{};
  if (auto waited = wait_call_result(steam, session.utils, call, kQueryCompletedCallback, completed); !waited) {
    return std::unexpected(waited.error());
  }
  // The fields are read from the raw answer by byte offset: the result code at 8, the number of
  // results on this page at 12 and the number of all matches at 16. Code 1 is Steam's success.
  const int32_t code = read_i32(completed, 8);
  if (code != 1) return fail("Steam's search failed (code " + std::to_string(code) + ").");
  const uint32_t returned = read_u32(completed, 12);
  Page page;
  page.total = read_u32(completed, 16);

  auto get_result = steam_function<steam_flat::GetQueryUGCResult>(steam, "SteamAPI_ISteamUGC_GetQueryUGCResult");
  if (!get_result) return std::unexpected(get_result.error());
  // Elements of uint64_t give the buffer 8-byte alignment, and the item's id is its first element.
  std::vector<uint64_t> details(kItemDetailsSize / sizeof(uint64_t), 0);
  const uint32_t n = std::min<uint32_t>(returned, kMostPageIds);
  for (uint32_t i = 0; i < n; ++i) {
    // Cleared each round, so that a call which fills in nothing cannot repeat the previous item's
    // id. Skipped results make the page shorter than the count Steam returned.
    details[0] = 0;
    if ((*get_result)(session.ugc, handle, i, details.data()) && details[0] != 0) {
      page.ids.push_back(details[0]);
    }
  }
  return page;
}

std::string arg(const std::vector<std::string>& args, size_t index) {
  return index < args.size() ? args[index] : std::string();
}

// args[0] is the library's path and args[1] the request. "browse" takes sort, page and search
// text; the other two take an item id. Missing arguments arrive as empty strings through arg.
Result<json> perform_request(const SteamSession& session, const std::vector<std::string>& args) {
  const std::string word = arg(args, 1);
  if (word == "browse") {
    // A missing, malformed, zero or too large page becomes page 1 instead of an error. The upper
    // bound makes the cast to 32 bits lossless.
    const auto parsed_page = parse_unsigned(arg(args, 3), 0xFFFFFFFFull);
    const uint32_t page = parsed_page && *parsed_page != 0 ? static_cast<uint32_t>(*parsed_page) : 1;
    auto found = browse_page(session, arg(args, 2), page, arg(args, 4));
    if (!found) return std::unexpected(found.error());
    return page_json(*found);
  }
  if (word == "subscribe" || word == "unsubscribe") {
    // Unlike the page, a bad id is an error, since there is no sensible item to fall back on.
    const auto id = parse_unsigned(arg(args, 2), ~uint64_t{0});
    if (!id) return std::unexpected(id.error());
    auto answer = word == "subscribe" ? subscribe_item(session, *id) : unsubscribe_item(session, *id);
    if (!answer) return std::unexpected(answer.error());
    return item_answer_json(*answer);
  }
  return fail("unknown request");
}

}  // namespace

json page_json(const Page& page) { return json{{"ids", page.ids}, {"total", page.total}}; }

json item_answer_json(const ItemAnswer& answer) {
  return json{{"id", answer.id}, {"installed", answer.installed}};
}

// Accepts decimal digits with at most one leading "+"; spaces and "-" are refused. max must be at
// least 9, or max - digit could wrap around.
Result<uint64_t> parse_unsigned(const std::string& text, uint64_t max) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  size_t i = text[0] == '+' ? 1 : 0;
  if (i == text.size()) return fail("invalid digit found in string");
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never overflows. With max 255 and value 25, the digit 5
    // passes, as (255 - 5) / 10 is 25, but 6 is refused, as (255 - 6) / 10 is 24.
    if (value > (max - digit) / 10) return fail("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

Result<Page> browse_page(const SteamSession& session, const std::string& sort, uint32_t page,
                         const std::string& search) {
  const SteamLibrary& steam = session.steam;
  const int query_type = query_type_for(sort, search);
  auto create = steam_function<steam_flat::CreateQueryAllUGCRequestPage>(
      steam, "SteamAPI_ISteamUGC_CreateQueryAllUGCRequestPage");
  if (!create) return std::unexpected(create.error());
  const auto app = static_cast<uint32_t>(kSteamAppId);
  const uint64_t handle = (*create)(session.ugc, query_type, kMatchingReadyToUse, app, app, page);
  if (handle == kInvalidQueryHandle) return fail("Steam turned the search down.");
  auto release = steam_function<steam_flat::ReleaseQueryUGCRequest>(steam, "SteamAPI_ISteamUGC_ReleaseQueryUGCRequest");
  if (!release) return std::unexpected(release.error());
  // Lives until run_query has returned, so the handle is released after the results are read and
  // also when run_query fails.
  const QueryRelease released{session, *release, handle};
  return run_query(session, handle, query_type, search);
}

// Subscribes, asks for the download and then polls the item's state until it is installed or the
// time is up. Running out of time is no error: the subscription stands and the answer says
// installed is false.
Result<ItemAnswer> subscribe_item(const SteamSession& session, uint64_t id) {
  const SteamLibrary& steam = session.steam;
  auto subscribe = steam_function<steam_flat::SubscribeItem>(steam, "SteamAPI_ISteamUGC_SubscribeItem");
  if (!subscribe) return std::unexpected(subscribe.error());
  auto result = wait_api_call(steam, session.utils, (*subscribe)(session.ugc, id), kSubscribeResultCallback);
  if (!result) return std::unexpected(result.error());
  const int32_t code = read_i32(*result, 0);
  if (code != 1) return fail("Steam would not subscribe to this item (code " + std::to_string(code) + ").");

  // The return value of DownloadItem is not used; the polling below shows whether the item
  // arrives.
  auto download = steam_function<steam_flat::DownloadItem>(steam, "SteamAPI_ISteamUGC_DownloadItem");
  if (!download) return std::unexpected(download.error());
  (*download)(session.ugc, id, true);
  auto state = steam_function<steam_flat::GetItemState>(steam, "SteamAPI_ISteamUGC_GetItemState");
  if (!state) return std::unexpected(state.error());
  // Measured on the session's clock, so a caller that supplies its own clock controls how long
  // this waits.
  const auto deadline = steam.clock.now() + kDownloadTimeout;
  for (;;) {
    if (steam.clock.now() >= deadline) return ItemAnswer{id, false};
    if (((*state)(session.ugc, id) & kStateMask) == kStateInstalled) return ItemAnswer{id, true};
    if (auto ran = run_callbacks(steam); !ran) return std::unexpected(ran.error());
  }
}

Result<ItemAnswer> unsubscribe_item(const SteamSession& session, uint64_t id) {
  const SteamLibrary& steam = session.steam;
  auto unsubscribe = steam_function<steam_flat::UnsubscribeItem>(steam, "SteamAPI_ISteamUGC_UnsubscribeItem");
  if (!unsubscribe) return std::unexpected(unsubscribe.error());
  auto result = wait_api_call(steam, session.utils, (*unsubscribe)(session.ugc, id), kUnsubscribeResultCallback);
  if (!result) return std::unexpected(result.error());
  const int32_t code = read_i32(*result, 0);
  if (code != 1) return fail("Steam would not unsubscribe from this item (code " + std::to_string(code) + ").");
  // installed is false by definition here; the item's state is not asked for.
  return ItemAnswer{id, false};
}

Result<json> steam_child_request(const std::vector<std::string>& args, SteamClock clock) {
  std::error_code ec;
  if (args.empty() || !std::filesystem::is_regular_file(args[0], ec)) {
    return fail("Loam Vale's Steam file is missing. Verify the game's files in Steam.");
  }
  // Steam reads these variables when it starts, so they must be set before SteamAPI_InitFlat is
  // called.
  const std::string app_id = std::to_string(kSteamAppId);
  ::setenv("SteamAppId", app_id.c_str(), 1);
  ::setenv("SteamGameId", app_id.c_str(), 1);

  // dlopen reads a name without a slash as a search on the library path.
  const std::string path = std::filesystem::absolute(args[0], ec).string();
  // absolute() gives an empty path on failure, and the argument is then used as it came.
  auto loaded = load_steam_library(path.empty() ? args[0] : path, std::move(clock));
  if (!loaded) return std::unexpected(loaded.error());
  // Returning before Steam is started frees the library as `loaded` ends.
  SteamLibrary& steam = *loaded;

  void* init_symbol = platform::library_symbol(steam.library, "SteamAPI_InitFlat");
  if (!init_symbol) return fail("the library has no export SteamAPI_InitFlat");
  char reason[1024] = {};
  if (reinterpret_cast<steam_flat::InitFlat>(init_symbol)(reason) != 0) {
    // Ends the text even if the library filled the whole buffer.
    reason[sizeof reason - 1] = '\0';
    return fail("Steam did not answer. Make sure Steam is open and signed in to the account that owns "
                "Loam Vale. (" + lossy_utf8(reason) + ")");
  }

  void* ugc = find_versioned_export(steam, "SteamAPI_SteamUGC_v", 40, 16);
  void* utils = find_versioned_export(steam, "SteamAPI_SteamUtils_v", 30, 9);
  // Set beforehand, so a missing interface still passes through shutdown_steam. From here on there
  // must be no early return, as Steam is running.
  Result<json> answer = fail("This version of the game uses a newer Steam file than Kestrava knows.");
  if (ugc && utils) answer = perform_request(SteamSession{steam, ugc, utils}, args);
  shutdown_steam(steam);  // the answer holds nothing of the library's
  return answer;
}

int steam_helper_run(const std::vector<std::string>& args, std::ostream& out, SteamClock clock) {
  const auto answer = steam_child_request(args, std::move(clock));
  const json line = answer ? json{{"ok", *answer}} : json{{"error", answer.error().text()}};
  // Without the replace handler, dump throws on invalid UTF-8. Line breaks inside strings are
  // escaped, so the answer stays on one line for its reader.
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  out.flush();
  return answer ? 0 : 1;
}

}  // namespace kestrava
