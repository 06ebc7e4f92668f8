#include "core/base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

namespace kestrava {
namespace {

class RunIndexed : public ::testing::TestWithParam<size_t> {};

TEST_P(RunIndexed, CallsEveryIndexExactlyOnce) {
  const size_t count = GetParam();
  std::vector<std::atomic<int>> calls(count);
  run_indexed(count, [&](size_t i) { calls[i].fetch_add(1); });
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, RunIndexed, ::testing::Values(0, 1, 2, 7, 1000),
                         [](const auto& info) { return "Count" + std::to_string(info.param); });

// Out of memory on a helper thread must not end the process: the exception
// reaches the caller, after every thread has stopped.
TEST_P(RunIndexed, AnExceptionOnAnyThreadReachesTheCaller) {
  const size_t count = GetParam();
  if (count == 0) return;
  std::atomic<size_t> running{0}, done{0};
  EXPECT_THROW(run_indexed(count,
                           [&](size_t i) {
                             running.fetch_add(1);
                             if (i == count / 2) throw std::bad_alloc();
                             done.fetch_add(1);
                             running.fetch_sub(1);
                           }),
               std::bad_alloc);
  EXPECT_EQ(running.load(), 1u);  // only the one that threw never finished
  EXPECT_LT(done.load(), count);
}

TEST(ParallelWorkers, IsBetweenOneAndEight) {
  EXPECT_GE(parallel_workers(), 1u);
  EXPECT_LE(parallel_workers(), 8u);
}

}  // namespace
}  // namespace kestrava
