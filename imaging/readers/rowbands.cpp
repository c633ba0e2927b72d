#include "imaging/readers/rowbands.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/threads.h"

namespace {
// Enough work to be worth a thread's wake-up, few enough rows that the threads
// share the picture evenly and the rows done are told often.
constexpr int64_t kBandBytes = int64_t(256) << 10;
}  // namespace

void DecodeRowBands(int Rows, int64_t RowBytes, int Threads, const std::function<void(int First, int Count)>& Band,
                    const std::function<void(int RowsDone)>& Done) {
  if (Rows <= 0) return;
  const int64_t bandRows = std::clamp<int64_t>(kBandBytes / std::max<int64_t>(RowBytes, 1), 1, Rows);
  const int64_t bands = (Rows + bandRows - 1) / bandRows;
  std::mutex lock;
  std::vector<bool> finished(size_t(bands), false);
  int64_t nextBand = 0;  // the first band not finished, under lock
  ParallelFor(
      bands,
      [&](int64_t I) {
        const int64_t first = I * bandRows;
        const int count = int(std::min<int64_t>(bandRows, Rows - first));
        Band(int(first), count);
        std::lock_guard<std::mutex> guard(lock);
        finished[size_t(I)] = true;
        const int64_t before = nextBand;
        while (nextBand < bands && finished[size_t(nextBand)]) ++nextBand;
        if (Done && nextBand > before) Done(int(std::min<int64_t>(nextBand * bandRows, Rows)));
      },
      Threads);
}
