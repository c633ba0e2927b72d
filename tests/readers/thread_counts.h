#pragma once
// The checks that the number of threads a load uses changes nothing, for the
// readers that decode bands of rows at once (their graphic's SetThreadLimit).
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "support/testing.h"

namespace thread_counts {

inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// What the load raised, the bitmap's format and size and every byte of its scan
// lines (padding included), loading Bytes with at most Threads threads.
template <typename Graphic>
std::vector<uint8_t> LoadedBytes(const std::vector<uint8_t>& Bytes, int Threads) {
  Graphic g;
  g.SetThreadLimit(Threads);
  const std::string error = testing_support::LoadError(g, Bytes);
  std::vector<uint8_t> out(error.begin(), error.end());
  out.push_back(uint8_t(g.PixelFormat()));
  PutU32(out, uint32_t(g.Width()));
  PutU32(out, uint32_t(g.Height()));
  if (!g.Empty())
    for (int y = 0; y < g.Height(); ++y) out.insert(out.end(), g.ScanLine(y), g.ScanLine(y) + g.RowBytes());
  return out;
}

// One, two and seven threads give the same bitmap, byte for byte, or the same failure.
template <typename Graphic>
void ExpectSameForThreadCounts(const std::vector<uint8_t>& Bytes, const std::string& What) {
  const std::vector<uint8_t> serial = LoadedBytes<Graphic>(Bytes, 1);
  EXPECT_TRUE(LoadedBytes<Graphic>(Bytes, 2) == serial) << What << ": 2 threads differ from 1";
  EXPECT_TRUE(LoadedBytes<Graphic>(Bytes, 7) == serial) << What << ": 7 threads differ from 1";
}

// The progress a load reports, one entry a call.
struct TReport {
  TGraphic::TProgressStage Stage;
  int Rows;
  int Height;
};

// Loads Bytes with Threads threads and checks the reports: psStarting with 0 once
// the size is known, psRunning rising strictly to the height, then psEnding with
// the height; never two calls at once.
template <typename Graphic>
void ExpectRowsToldInOrder(const std::vector<uint8_t>& Bytes, int Threads, const std::string& What) {
  Graphic g;
  g.SetThreadLimit(Threads);
  std::mutex lock;
  std::vector<TReport> reports;
  bool overlapped = false;
  g.OnProgress = [&](TGraphic::TProgressStage Stage, int Rows, int Height) {
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) overlapped = true;
    reports.push_back({Stage, Rows, Height});
  };
  ASSERT_EQ(testing_support::LoadError(g, Bytes), "") << What;
  using S = TGraphic::TProgressStage;
  const int h = g.Height();
  EXPECT_FALSE(overlapped) << What;
  ASSERT_GE(reports.size(), 3u) << What;
  EXPECT_EQ(reports.front().Stage, S::psStarting) << What;
  EXPECT_EQ(reports.front().Rows, 0) << What;
  EXPECT_EQ(reports.back().Stage, S::psEnding) << What;
  EXPECT_EQ(reports.back().Rows, h) << What;
  int last = 0;
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].Stage, S::psRunning) << What << " call " << i;
    EXPECT_GT(reports[i].Rows, last) << What << " call " << i;
    last = reports[i].Rows;
  }
  EXPECT_EQ(last, h) << What;
  for (const TReport& r : reports) EXPECT_EQ(r.Height, h) << What;
}

// A watcher that gives up once Limit rows are done, the failure of a band in the
// middle of the picture: the load fails with its message whatever the number of
// threads.
template <typename Graphic>
void ExpectWatcherFailureForThreadCounts(const std::vector<uint8_t>& Bytes, int Limit, const std::string& What) {
  for (int threads : {1, 2, 7}) {
    Graphic g;
    g.SetThreadLimit(threads);
    g.OnProgress = [Limit](TGraphic::TProgressStage Stage, int Rows, int) {
      if (Stage == TGraphic::TProgressStage::psRunning && Rows >= Limit)
        throw EInvalidGraphic("stopped at " + std::to_string(Limit));
    };
    EXPECT_EQ(testing_support::LoadError(g, Bytes), "stopped at " + std::to_string(Limit))
        << What << ", " << threads << " threads";
  }
}

}  // namespace thread_counts
