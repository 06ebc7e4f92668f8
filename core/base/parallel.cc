#include "core/base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/platform.h"

namespace kestrava {

namespace {

// What one more thread costs in address space: its stack (8 MiB) and the
// allocator's own area for it (64 MiB, reserved whole), with as much again
// left for what its work holds. Under a memory limit the helpers that fit
// run and the rest of the work waits its turn: eight threads' reservations
// alone exceed a limit of 512 MiB, and an allocation that fails inside a
// library's parser does not always come back as an exception.
constexpr uint64_t kHelperAddressSpace = 144ull << 20;

size_t threads_that_fit(size_t wanted) {
  const std::optional<uint64_t> headroom = platform::address_space_headroom();
  if (!headroom) return wanted;
  // The caller's own thread needs no new stack or area, only room to work.
  const uint64_t left = *headroom > kHelperAddressSpace ? *headroom - kHelperAddressSpace : 0;
  return std::min<uint64_t>(wanted, 1 + left / kHelperAddressSpace);
}

}  // namespace

size_t parallel_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, 8);
}

void run_indexed(size_t count, const std::function<void(size_t)>& work) {
  const size_t threads = threads_that_fit(std::min(parallel_workers(), count));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto drain = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        work(i);
      } catch (...) {
        // An exception must not end a helper thread (that ends the process):
        // it stops the work and is thrown again on the caller's thread.
        std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
        next.store(count, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started and this one finish the work
    }
  }
  drain();
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrava
