/*
 * Wraps the library's flat C exports: each function finds its export by name, casts it to the
 * matching signature and calls it. Results of asynchronous calls are obtained by polling in
 * wait_call_result, which lets run_callbacks drive Steam and pause between polls. Interface
 * pointers must come from the accessors of a started Steam, and shutdown_steam ends the use of the
 * library.
 */
#include "core/services/steamworks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kestrava {

SteamClock real_steam_clock() {
  return SteamClock{[] { return std::chrono::steady_clock::now(); },
                    [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

UserError steam_file_error(const UserError& loader_failure) {
  return loader_failure.over("Steam's file could not be opened.");
}

Result<SteamLibrary> load_steam_library(const std::string& path, SteamClock clock) {
  auto loaded = platform::load_library(path);
  if (!loaded) return std::unexpected(steam_file_error(loaded.error()));
  return SteamLibrary{std::move(*loaded), std::move(clock)};
}

Result<void*> steam_export(const SteamLibrary& steam, const char* name) {
  void* found = platform::library_symbol(steam.library, name);
  if (!found) return fail("Steam's file has no " + std::string(name) + ".");
  return found;
}

// Pads to three digits, so 9 becomes "009". Null covers both a missing export and an accessor that
// gave nothing, since the search treats them alike.
void* try_versioned_export(const SteamLibrary& steam, const std::string& prefix, int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", n);
  const std::string name = prefix + digits;
  void* accessor = platform::library_symbol(steam.library, name.c_str());
  if (!accessor) return nullptr;
  return reinterpret_cast<steam_flat::Accessor>(accessor)();
}

void* find_versioned_export(const SteamLibrary& steam, const std::string& prefix, int highest, int lowest) {
  // Both ends are included; with highest below lowest nothing is tried.
  for (int n = highest; n >= lowest; --n) {
    if (void* found = try_versioned_export(steam, prefix, n)) return found;
  }
  return nullptr;
}

Result<void> run_callbacks(const SteamLibrary& steam) {
  auto run = steam_function<steam_flat::RunCallbacks>(steam, "SteamAPI_RunCallbacks");
  if (!run) return std::unexpected(run.error());
  (*run)();
  steam.clock.sleep(kCallbackPause);
  return {};
}

Result<void> wait_call_result(const SteamLibrary& steam, void* utils, uint64_t call, int callback_id,
                              std::span<uint8_t> buffer) {
  if (call == 0) return fail("Steam turned the request down.");
  // Both exports are looked up before the loop, so a missing one fails at once and not after a
  // long wait.
  auto completed = steam_function<steam_flat::IsAPICallCompleted>(steam, "SteamAPI_ISteamUtils_IsAPICallCompleted");
  if (!completed) return std::unexpected(completed.error());
  auto fetch = steam_function<steam_flat::GetAPICallResult>(steam, "SteamAPI_ISteamUtils_GetAPICallResult");
  if (!fetch) return std::unexpected(fetch.error());
  const auto deadline = steam.clock.now() + kCallResultTimeout;
  for (;;) {
    bool failed = false;
    if ((*completed)(utils, call, &failed)) {
      // Bytes the fetch does not write then read as zero. The flag is cleared because the poll may
      // have set it; the fetch alone decides about failure.
      std::fill(buffer.begin(), buffer.end(), uint8_t{0});
      failed = false;
      const bool fetched =
          (*fetch)(utils, call, buffer.data(), static_cast<int>(buffer.size()), callback_id, &failed);
      if (!fetched || failed) return fail("Steam could not finish the request.");
      return {};
    }
    // Checked after the poll, so a result that arrived during the last pause is still taken.
    if (steam.clock.now() > deadline) return fail("Steam took too long to answer.");
    if (auto ran = run_callbacks(steam); !ran) return std::unexpected(ran.error());
  }
}

Result<std::array<uint8_t, kItemResultSize>> wait_api_call(const SteamLibrary& steam, void* utils,
                                                           uint64_t call, int callback_id) {
  std::array<uint8_t, kItemResultSize> result{};
  if (auto waited = wait_call_result(steam, utils, call, callback_id, result); !waited) {
    return std::unexpected(waited.error());
  }
  return result;
}

void shutdown_steam(SteamLibrary& steam) {
  // Shutdown has to run before the library is freed, as its code lies inside it. Without the
  // export the library is freed all the same.
  if (void* shutdown = platform::library_symbol(steam.library, "SteamAPI_Shutdown")) {
    reinterpret_cast<steam_flat::Shutdown>(shutdown)();
  }
  platform::free_library(steam.library);
}

int32_t read_i32(std::span<const uint8_t> bytes, size_t offset) {
  // The same 32 bits read as signed: 0xFFFFFFFF gives -1.
  return static_cast<int32_t>(read_u32(bytes, offset));
}

uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t value = 0;
  // The lowest byte comes first: 02 01 00 00 gives 2 + 256 = 258. The caller must ensure that
  // offset + 4 stays within the span, which does no check of its own.
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

}  // namespace kestrava
