#pragma once
// Checks on a load: that the number of threads it uses changes nothing, for the
// readers that decode bands of rows at once (their graphic's SetThreadLimit), and
// that the rows it tells done are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/deepsamples.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "support/testing.h"

namespace load_checks {

inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// What the load raised, the bitmap's format and size and every byte of its scan
// lines (padding included), loading Bytes with at most Threads threads; with
// KeepSamples, the samples the load kept too, plane by plane.
template <typename Graphic>
std::vector<uint8_t> LoadedBytes(const std::vector<uint8_t>& Bytes, int Threads, bool KeepSamples = false) {
  Graphic g;
  g.SetThreadLimit(Threads);
  g.SetKeepSamples(KeepSamples);
  const std::string error = testing_support::LoadError(g, Bytes);
  std::vector<uint8_t> out(error.begin(), error.end());
  out.push_back(uint8_t(g.PixelFormat()));
  PutU32(out, uint32_t(g.Width()));
  PutU32(out, uint32_t(g.Height()));
  if (!g.Empty())
    for (int y = 0; y < g.Height(); ++y) out.insert(out.end(), g.ScanLine(y), g.ScanLine(y) + g.RowBytes());
  if (const TDeepSamples* deep = g.DeepSamples()) {
    PutU32(out, uint32_t(deep->Channels()));
    for (int c = 0; c < deep->Channels(); ++c)
      for (int y = 0; y < deep->Height(); ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(deep->Row(c, y));
        out.insert(out.end(), row, row + 2 * size_t(deep->Width()));
      }
  }
  return out;
}

// One, two and seven threads give the same bitmap (and samples kept), byte for
// byte, or the same failure.
template <typename Graphic>
void ExpectSameForThreadCounts(const std::vector<uint8_t>& Bytes, const std::string& What, bool KeepSamples = false) {
  const std::vector<uint8_t> serial = LoadedBytes<Graphic>(Bytes, 1, KeepSamples);
  EXPECT_TRUE(LoadedBytes<Graphic>(Bytes, 2, KeepSamples) == serial) << What << ": 2 threads differ from 1";
  EXPECT_TRUE(LoadedBytes<Graphic>(Bytes, 7, KeepSamples) == serial) << What << ": 7 threads differ from 1";
}

// Loads Bytes (with at most Threads threads where the reader takes a limit) and
// checks what it tells: psStarting with 0 once the size is known, psRunning
// rising strictly, psEnding with the height; never two calls at once; and the
// rows told done holding then the pixels they end with. InSteps: rows are told
// before the last of them is done.
template <typename Graphic>
void ExpectRowsToldInOrder(const std::vector<uint8_t>& Bytes, int Threads, const std::string& What,
                           bool InSteps = true) {
  using S = TGraphic::TProgressStage;
  Graphic g;
  if constexpr (requires { g.SetThreadLimit(Threads); }) g.SetThreadLimit(Threads);
  std::mutex lock;
  std::vector<std::pair<S, int>> reports;
  std::vector<std::vector<uint8_t>> told;  // each row as it was when told done
  bool overlapped = false, wrongHeight = false;
  g.OnProgress = [&](S Stage, int Rows, int Height) {
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) overlapped = true;
    if (Height != g.Height()) wrongHeight = true;
    reports.push_back({Stage, Rows});
    if (Stage != S::psRunning) return;
    for (int y = int(told.size()); y < Rows && y < g.Height(); ++y)
      told.emplace_back(g.ScanLine(y), g.ScanLine(y) + g.RowBytes());
  };
  ASSERT_EQ(testing_support::LoadError(g, Bytes), "") << What;
  const int h = g.Height();
  EXPECT_FALSE(overlapped) << What;
  EXPECT_FALSE(wrongHeight) << What;
  ASSERT_GE(reports.size(), 2u) << What;
  EXPECT_EQ(reports.front(), std::make_pair(S::psStarting, 0)) << What;
  EXPECT_EQ(reports.back(), std::make_pair(S::psEnding, h)) << What;
  int last = 0, running = 0;
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].first, S::psRunning) << What << ", call " << i;
    EXPECT_GT(reports[i].second, last) << What << ", call " << i;
    EXPECT_LE(reports[i].second, h) << What << ", call " << i;
    last = reports[i].second;
    ++running;
  }
  if (InSteps) { EXPECT_GE(running, 2) << What << ": rows told only at the end"; }
  for (size_t y = 0; y < told.size(); ++y)
    ASSERT_TRUE(told[y] == std::vector<uint8_t>(g.ScanLine(int(y)), g.ScanLine(int(y)) + g.RowBytes()))
        << What << ": row " << y << " changed after it was told done";
}

// A watcher that gives up once half the rows are done, the failure of a band in
// the middle of the picture: the load fails with its message whatever the number
// of threads.
template <typename Graphic>
void ExpectWatcherFailureForThreadCounts(const std::vector<uint8_t>& Bytes, const std::string& What) {
  Graphic whole;
  ASSERT_EQ(testing_support::LoadError(whole, Bytes), "") << What;
  const int limit = std::max(1, whole.Height() / 2);
  const std::string message = "stopped at " + std::to_string(limit);
  for (int threads : {1, 2, 7}) {
    Graphic g;
    g.SetThreadLimit(threads);
    g.OnProgress = [limit, &message](TGraphic::TProgressStage Stage, int Rows, int) {
      if (Stage == TGraphic::TProgressStage::psRunning && Rows >= limit) throw EInvalidGraphic(message);
    };
    EXPECT_EQ(testing_support::LoadError(g, Bytes), message) << What << ", " << threads << " threads";
  }
}

}  // namespace load_checks
