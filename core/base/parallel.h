// Work spread over a few threads: run_indexed calls work(i) once for every
// i below count, each on one of up to parallel_workers() threads (the
// caller's among them; fewer when a memory limit leaves no room for more
// threads' stacks and allocator areas), and returns when all are done. Callers write each
// result into its own slot and merge in index order afterwards, so what
// they answer does not depend on which thread did which part.
//
// work must be safe to run for different indexes at once. When it throws (on
// any thread, out of memory say), no further indexes are handed out and the
// first exception is thrown again on the caller's thread once every thread
// is done.
// No state of its own; safe to call from any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrava {

// The threads run_indexed uses: the machine's cores, at most 8.
size_t parallel_workers();

void run_indexed(size_t count, const std::function<void(size_t)>& work);

}  // namespace kestrava
