// Access to the game's Steamworks library (its flat C interface): loading it,
// finding exports by name, the versioned interface accessors, waiting for an
// asynchronous call result, running callbacks and shutting down.
//
// Every export is looked up anew by name on each use; nothing is cached.
// Waiting polls with 50 ms sleeps on the calling thread; the clock and the
// sleep come from SteamClock so tests can run the waits without real time.
// Thread safety: one library value is used from one thread only (the Steam
// child process is single-threaded).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/base/platform.h"
#include "core/base/user_error.h"

namespace kestrava {

// Signatures of the flat exports the program calls.
namespace steam_flat {
using InitFlat = int (*)(char* error_text_1024);
using Accessor = void* (*)();
using CreateQueryAllUGCRequestPage = uint64_t (*)(void* ugc, int32_t query_type, int32_t matching_type,
                                                  uint32_t creator_app, uint32_t consumer_app,
                                                  uint32_t page);
using SetSearchText = bool (*)(void* ugc, uint64_t query, const char* text);
using SetRankedByTrendDays = bool (*)(void* ugc, uint64_t query, uint32_t days);
using SendQueryUGCRequest = uint64_t (*)(void* ugc, uint64_t query);
using GetQueryUGCResult = bool (*)(void* ugc, uint64_t query, uint32_t index, void* details);
using ReleaseQueryUGCRequest = bool (*)(void* ugc, uint64_t query);
using SubscribeItem = uint64_t (*)(void* ugc, uint64_t item);
using UnsubscribeItem = uint64_t (*)(void* ugc, uint64_t item);
using DownloadItem = bool (*)(void* ugc, uint64_t item, bool high_priority);
using GetItemState = uint32_t (*)(void* ugc, uint64_t item);
using IsAPICallCompleted = bool (*)(void* utils, uint64_t call, bool* failed);
using GetAPICallResult = bool (*)(void* utils, uint64_t call, void* buffer, int size, int callback_id,
                                  bool* failed);
using RunCallbacks = void (*)();
using Shutdown = void (*)();
}  // namespace steam_flat

inline constexpr uint64_t kInvalidQueryHandle = ~uint64_t{0};
inline constexpr int kSubscribeResultCallback = 1313;
inline constexpr int kUnsubscribeResultCallback = 1315;
inline constexpr int kQueryCompletedCallback = 3401;
inline constexpr size_t kItemResultSize = 16;
inline constexpr size_t kQueryCompletedSize = 280;
inline constexpr size_t kItemDetailsSize = 65536;
inline constexpr auto kCallResultTimeout = std::chrono::seconds(20);
inline constexpr auto kCallbackPause = std::chrono::milliseconds(50);

struct SteamClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The monotonic clock and a real sleep.
SteamClock real_steam_clock();

// Owns the loaded library: it is freed by shutdown_steam or, where Steam was
// never started, when the value ends.
struct SteamLibrary {
  platform::Library library;
  SteamClock clock = real_steam_clock();
};

// "Steam's file could not be opened." over the loader's failure.
UserError steam_file_error(const UserError& loader_failure);
// Loads the library from an absolute path.
Result<SteamLibrary> load_steam_library(const std::string& path, SteamClock clock = real_steam_clock());

// A named export, or "Steam's file has no {}.".
Result<void*> steam_export(const SteamLibrary& steam, const char* name);
template <class Fn>
Result<Fn> steam_function(const SteamLibrary& steam, const char* name) {
  auto found = steam_export(steam, name);
  if (!found) return std::unexpected(found.error());
  return reinterpret_cast<Fn>(*found);
}

// Calls prefix + n (three digits) when exported; its pointer when not null.
void* try_versioned_export(const SteamLibrary& steam, const std::string& prefix, int n);
// The first non-null accessor from highest down to lowest; null when none.
void* find_versioned_export(const SteamLibrary& steam, const std::string& prefix, int highest, int lowest);

// Waits up to 20 seconds for a call's result and copies it into the
// zero-filled buffer: "Steam turned the request down." for call 0, "Steam
// could not finish the request." when fetching fails, "Steam took too long to
// answer." after the deadline.
Result<void> wait_call_result(const SteamLibrary& steam, void* utils, uint64_t call, int callback_id,
                              std::span<uint8_t> buffer);
// The 16-byte result of a subscribe or unsubscribe call.
Result<std::array<uint8_t, kItemResultSize>> wait_api_call(const SteamLibrary& steam, void* utils,
                                                           uint64_t call, int callback_id);
// Runs Steam's pending callbacks, then sleeps 50 ms.
Result<void> run_callbacks(const SteamLibrary& steam);
// Calls SteamAPI_Shutdown when exported, then frees the library.
void shutdown_steam(SteamLibrary& steam);

// Little-endian fields of Steam's result records.
int32_t read_i32(std::span<const uint8_t> bytes, size_t offset);
uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset);

}  // namespace kestrava
