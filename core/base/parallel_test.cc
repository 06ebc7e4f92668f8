#include "core/base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(ParallelWorkers, IsBetweenOneAndEight) {
  EXPECT_GE(parallel_workers(), 1u);
  EXPECT_LE(parallel_workers(), 8u);
}

}  // namespace
}  // namespace kestrava
