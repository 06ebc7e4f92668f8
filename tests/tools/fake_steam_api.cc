// A test double of the Steamworks flat library, built by the tests and copied
// into fixture game folders as steam_api64.dll.
//
// It reads its script from "fake_steam.json" beside the library file and
// appends one JSON line per call to "fake_steam.log" there. Script keys (all
// optional): init (InitFlat's result), init_error (its text), null_accessors
// (accessor names that answer null), query_invalid, query_handle, send_call,
// subscribe_call, unsubscribe_call, call_polls (IsAPICallCompleted answers
// false this many times per call), call_never, fetch_fails, fetch_flag,
// query_result, returned, total, ids, failing_indexes, subscribe_result,
// unsubscribe_result, item_states (successive GetItemState answers, the last
// one repeating), exit_in_init (the process ends inside InitFlat without a
// word, as a crashing library would), answer_in_init (a text written to
// standard output inside InitFlat, after which the process ends, as a
// hostile library would answer in the child's place), flood_in_init
// ({head, fill, bytes, tail}: head, then fill repeated until bytes have been
// written, then tail, after which the process ends; a flood that is never
// read ends with the pipe). Its unloading is
// logged as the call "library unloaded". Variants leave exports out:
// FAKE_NO_INIT, FAKE_NO_TREND,
// FAKE_NO_UGC, FAKE_NO_RESULTS, FAKE_NO_SHUTDOWN.
//
// Single-threaded like its caller.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using nlohmann::json;

struct Fake {
  std::filesystem::path dir;
  json script = json::object();
  std::map<uint64_t, int> polls;  // per call handle
  size_t state_reads = 0;
};

Fake& fake() {
  static Fake* instance = [] {
    auto* made = new Fake;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&fake), &info) && info.dli_fname) {
      made->dir = std::filesystem::path(info.dli_fname).parent_path();
    }
    std::ifstream in(made->dir / "fake_steam.json");
    if (in) made->script = json::parse(in, nullptr, false);
    if (!made->script.is_object()) made->script = json::object();
    return made;
  }();
  return *instance;
}

template <class T>
T setting(const char* key, T fallback) {
  const json& script = fake().script;
  const auto it = script.find(key);
  return it == script.end() ? fallback : it->get<T>();
}

void log_call(json entry) {
  const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (FILE* log = std::fopen((fake().dir / "fake_steam.log").c_str(), "a")) {
    std::fputs(line.c_str(), log);
    std::fclose(log);
  }
}

// One tag object per accessor, so calls can say which interface they got.
std::map<std::string, int>& tags() {
  static std::map<std::string, int> all;
  return all;
}

void* accessor(const char* name) {
  log_call({{"fn", name}});
  const json nulls = setting<json>("null_accessors", json::array());
  for (const auto& entry : nulls) {
    if (entry == name) return nullptr;
  }
  return &tags()[name];
}

std::string interface_name(void* self) {
  for (auto& [name, tag] : tags()) {
    if (&tag == self) return name;
  }
  return "unknown";
}

void put_u32(void* buffer, size_t offset, uint32_t value) { std::memcpy(static_cast<char*>(buffer) + offset, &value, 4); }
void put_u64(void* buffer, size_t offset, uint64_t value) { std::memcpy(static_cast<char*>(buffer) + offset, &value, 8); }

json ids() { return setting<json>("ids", json::array()); }

}  // namespace

#ifndef FAKE_NO_INIT
FAKE_EXPORT int SteamAPI_InitFlat(char* error_text) {
  const char* app = std::getenv("SteamAppId");
  const char* game = std::getenv("SteamGameId");
  log_call({{"fn", "SteamAPI_InitFlat"}, {"SteamAppId", app ? app : ""}, {"SteamGameId", game ? game : ""}});
  if (setting<bool>("exit_in_init", false)) _exit(3);
  if (const std::string answer = setting<std::string>("answer_in_init", ""); !answer.empty()) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
    _exit(0);
  }
  if (const json flood = setting<json>("flood_in_init", json()); flood.is_object()) {
    const std::string head = flood.value("head", "");
    const std::string fill = flood.value("fill", "x");
    const std::string tail = flood.value("tail", "");
    const uint64_t bytes = flood.value("bytes", uint64_t{0});
    std::string block;
    while (block.size() < (1u << 16)) block += fill;
    uint64_t written = std::fwrite(head.data(), 1, head.size(), stdout);
    while (written < bytes) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - written));
      if (std::fwrite(block.data(), 1, piece, stdout) != piece) _exit(4);
      written += piece;
    }
    std::fwrite(tail.data(), 1, tail.size(), stdout);
    std::fflush(stdout);
    _exit(0);
  }
  const int result = setting<int>("init", 0);
  if (result != 0) {
    const std::string text = setting<std::string>("init_error", "");
    std::strncpy(error_text, text.c_str(), 1023);
  }
  return result;
}
#endif

#define FAKE_ACCESSOR(name) \
  FAKE_EXPORT void* name() { return accessor(#name); }
// Outside the searched ranges: never to be called.
FAKE_ACCESSOR(SteamAPI_SteamUGC_v041)
FAKE_ACCESSOR(SteamAPI_SteamUGC_v015)
FAKE_ACCESSOR(SteamAPI_SteamUtils_v031)
FAKE_ACCESSOR(SteamAPI_SteamUtils_v008)
#ifndef FAKE_NO_UGC
FAKE_ACCESSOR(SteamAPI_SteamUGC_v020)
FAKE_ACCESSOR(SteamAPI_SteamUGC_v018)
#endif
FAKE_ACCESSOR(SteamAPI_SteamUtils_v010)
FAKE_ACCESSOR(SteamAPI_SteamUtils_v009)

FAKE_EXPORT uint64_t SteamAPI_ISteamUGC_CreateQueryAllUGCRequestPage(void* ugc, int32_t query_type,
                                                                    int32_t matching, uint32_t creator,
                                                                    uint32_t consumer, uint32_t page) {
  log_call({{"fn", "CreateQueryAllUGCRequestPage"}, {"ugc", interface_name(ugc)}, {"query_type", query_type},
            {"matching", matching}, {"creator", creator}, {"consumer", consumer}, {"page", page}});
  if (setting<bool>("query_invalid", false)) return ~uint64_t{0};
  return setting<uint64_t>("query_handle", 555);
}

FAKE_EXPORT bool SteamAPI_ISteamUGC_SetSearchText(void* ugc, uint64_t query, const char* text) {
  log_call({{"fn", "SetSearchText"}, {"query", query}, {"text", text}});
  return true;
}

#ifndef FAKE_NO_TREND
FAKE_EXPORT bool SteamAPI_ISteamUGC_SetRankedByTrendDays(void* ugc, uint64_t query, uint32_t days) {
  log_call({{"fn", "SetRankedByTrendDays"}, {"query", query}, {"days", days}});
  return true;
}
#endif

FAKE_EXPORT uint64_t SteamAPI_ISteamUGC_SendQueryUGCRequest(void* ugc, uint64_t query) {
  log_call({{"fn", "SendQueryUGCRequest"}, {"query", query}});
  return setting<uint64_t>("send_call", 1001);
}

#ifndef FAKE_NO_RESULTS
FAKE_EXPORT bool SteamAPI_ISteamUGC_GetQueryUGCResult(void* ugc, uint64_t query, uint32_t index, void* details) {
  uint64_t before;
  std::memcpy(&before, details, 8);
  log_call({{"fn", "GetQueryUGCResult"}, {"query", query}, {"index", index}, {"first_word_before", before}});
  for (const auto& failing : setting<json>("failing_indexes", json::array())) {
    if (failing == index) return false;
  }
  const json all = ids();
  put_u64(details, 0, index < all.size() ? all[index].get<uint64_t>() : 0);
  return true;
}
#endif

FAKE_EXPORT bool SteamAPI_ISteamUGC_ReleaseQueryUGCRequest(void* ugc, uint64_t query) {
  log_call({{"fn", "ReleaseQueryUGCRequest"}, {"query", query}});
  return true;
}

FAKE_EXPORT uint64_t SteamAPI_ISteamUGC_SubscribeItem(void* ugc, uint64_t item) {
  log_call({{"fn", "SubscribeItem"}, {"ugc", interface_name(ugc)}, {"item", item}});
  return setting<uint64_t>("subscribe_call", 2001);
}

FAKE_EXPORT uint64_t SteamAPI_ISteamUGC_UnsubscribeItem(void* ugc, uint64_t item) {
  log_call({{"fn", "UnsubscribeItem"}, {"ugc", interface_name(ugc)}, {"item", item}});
  return setting<uint64_t>("unsubscribe_call", 3001);
}

FAKE_EXPORT bool SteamAPI_ISteamUGC_DownloadItem(void* ugc, uint64_t item, bool high_priority) {
  log_call({{"fn", "DownloadItem"}, {"item", item}, {"high_priority", high_priority}});
  return true;
}

FAKE_EXPORT uint32_t SteamAPI_ISteamUGC_GetItemState(void* ugc, uint64_t item) {
  const json states = setting<json>("item_states", json::array({4}));
  const size_t k = std::min(fake().state_reads++, states.size() - 1);
  const uint32_t state = states.empty() ? 0 : states[k].get<uint32_t>();
  log_call({{"fn", "GetItemState"}, {"item", item}, {"state", state}});
  return state;
}

FAKE_EXPORT bool SteamAPI_ISteamUtils_IsAPICallCompleted(void* utils, uint64_t call, bool* failed) {
  const int polls = fake().polls[call]++;
  log_call({{"fn", "IsAPICallCompleted"}, {"utils", interface_name(utils)}, {"call", call}});
  if (setting<bool>("call_never", false)) return false;
  return polls >= setting<int>("call_polls", 0);
}

FAKE_EXPORT bool SteamAPI_ISteamUtils_GetAPICallResult(void* utils, uint64_t call, void* buffer, int size,
                                                       int callback_id, bool* failed) {
  log_call({{"fn", "GetAPICallResult"}, {"call", call}, {"size", size}, {"callback", callback_id}});
  if (setting<bool>("fetch_fails", false)) return false;
  if (setting<bool>("fetch_flag", false)) {
    *failed = true;
    return true;
  }
  if (callback_id == 3401 && size >= 280) {
    const json all = ids();
    put_u64(buffer, 0, setting<uint64_t>("query_handle", 555));
    put_u32(buffer, 8, static_cast<uint32_t>(setting<int>("query_result", 1)));
    put_u32(buffer, 12, setting<uint32_t>("returned", static_cast<uint32_t>(all.size())));
    put_u32(buffer, 16, setting<uint32_t>("total", static_cast<uint32_t>(all.size())));
  } else if ((callback_id == 1313 || callback_id == 1315) && size >= 16) {
    const char* key = callback_id == 1313 ? "subscribe_result" : "unsubscribe_result";
    put_u32(buffer, 0, static_cast<uint32_t>(setting<int>(key, 1)));
  } else {
    return false;
  }
  return true;
}

FAKE_EXPORT void SteamAPI_RunCallbacks() { log_call({{"fn", "SteamAPI_RunCallbacks"}}); }

// Runs when the loader really unloads the library (or at the process's end
// when it never does), so the log shows where in the order that happened.
__attribute__((destructor)) static void record_unloading() { log_call({{"fn", "library unloaded"}}); }

#ifndef FAKE_NO_SHUTDOWN
FAKE_EXPORT void SteamAPI_Shutdown() { log_call({{"fn", "SteamAPI_Shutdown"}}); }
#endif
