#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace {

TEST(ParallelFor, RunsEveryIndexOnce) {
  for (int64_t count : {0, 1, 2, 7, 1000}) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
    ParallelFor(count, [&](int64_t i) { hits[static_cast<size_t>(i)].fetch_add(1); });
    for (int64_t i = 0; i < count; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1) << count << " " << i;
  }
}

TEST(ParallelFor, TheLowestFailingIndexDecides) {
  // Later pieces fail first in time; the message is still that of piece 3.
  for (int round = 0; round < 20; ++round) {
    try {
      ParallelFor(64, [](int64_t i) {
        if (i == 3 || i == 40 || i == 63) throw std::runtime_error("piece " + std::to_string(i));
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) { EXPECT_STREQ(e.what(), "piece 3"); }
  }
}

TEST(ParallelFor, PiecesBelowAFailureAllRun) {
  std::vector<std::atomic<int>> hits(100);
  EXPECT_THROW(ParallelFor(100,
                           [&](int64_t i) {
                             hits[static_cast<size_t>(i)] = 1;
                             if (i == 50) throw std::runtime_error("x");
                           }),
               std::runtime_error);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1) << i;
}

TEST(ParallelFor, NestedCallsFinish) {
  std::atomic<int64_t> sum{0};
  ParallelFor(16, [&](int64_t i) { ParallelFor(16, [&](int64_t j) { sum += i * 16 + j; }); });
  EXPECT_EQ(sum.load(), 256 * 255 / 2);
}

TEST(ParallelFor, OneThreadRunsInOrderOnTheCaller) {
  std::vector<int64_t> order;
  ParallelFor(
      10, [&](int64_t i) { order.push_back(i); }, 1);
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_THREADS_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_THREADS_TEST_SANITIZER 1
#endif
#endif

#ifndef CORVANE_THREADS_TEST_SANITIZER
// Limits the address space to what is in use and 20 MB, room for few thread
// stacks, then runs a parallel loop; exits 0 when every index ran.
[[noreturn]] void SumWithLittleAddressSpace() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(20) << 20);
  const rlimit r{limit, limit};
  if (pages <= 0 || setrlimit(RLIMIT_AS, &r) != 0) std::exit(0);
  std::atomic<int64_t> sum{0};
  ParallelFor(
      1000, [&](int64_t i) { sum += i; }, 64);
  std::exit(sum.load() == 999 * 1000 / 2 ? 0 : 1);
}
#endif

TEST(ParallelFor, FinishesWhenTheSystemGivesFewerThreads) {
#ifdef CORVANE_THREADS_TEST_SANITIZER
  GTEST_SKIP() << "the sanitizer reserves address space of its own";
#else
  // In a fresh process, where the pool is made at the first call: it keeps the
  // threads the system gave, and the work is done all the same.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SumWithLittleAddressSpace(), testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
