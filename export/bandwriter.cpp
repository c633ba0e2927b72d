#include "export/bandwriter.h"

#include <algorithm>

namespace {
// The text files' buffer for band outputs (export/exporter.cpp): one write each.
constexpr size_t kChunk = 1 << 20;
}  // namespace

TBandWriter::TBandWriter(TTextFile (&Files)[3], const TPixelSource& Source)
    : FFiles(Files),
      FSource(Source),
      FWidth(Source.Width()),
      FHeight(Source.Height()),
      FChunkBytes(kChunk),
      FChunks(std::max<int64_t>(
          1,
          int64_t((Files[0].Pending() + uint64_t(Source.Width()) * uint64_t(Source.Height()) + kChunk - 1) / kChunk))) {
  FChunkLimit = size_t(std::min<uint64_t>(kChunk, Files[0].Pending() + uint64_t(FWidth) * uint64_t(FHeight))) -
                Files[0].Pending();
  for (int c = 0; c < 3; ++c) FThreads.emplace_back([this, c] { Writer(c); });
}

TBandWriter::~TBandWriter() {
  Abort();
  for (std::thread& t : FThreads) t.join();
}

void TBandWriter::Failed(int64_t Key, std::exception_ptr Error) {
  std::lock_guard<std::mutex> guard(FLock);
  if (Key < FFailKey) {
    FFailKey = Key;
    FError = std::move(Error);
  }
  FChanged.notify_all();
}

void TBandWriter::Abort() {
  std::lock_guard<std::mutex> guard(FLock);
  FFailKey = -1;
  FChanged.notify_all();
}

void TBandWriter::Writer(int File) {
  const size_t header = FFiles[File].Pending();
  const uint64_t total = header + uint64_t(FWidth) * uint64_t(FHeight);
  for (int64_t k = 0; k < FChunks; ++k) {
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [&] { return FPublished > k || WriteKey(k, File) >= FFailKey; });
      if (WriteKey(k, File) >= FFailKey) break;
    }
    // Bytes of the file in buffer k, less the header already buffered for the first.
    const uint64_t end = std::min<uint64_t>(uint64_t(k + 1) * kChunk, total);
    const size_t bytes = size_t(end - uint64_t(k) * kChunk - (k == 0 ? header : 0));
    try {
      FFiles[File].WriteThrough(Slot(k, File), bytes);
      if (k == FChunks - 1) FFiles[File].Finish();
    } catch (...) {
      Failed(WriteKey(k, File), std::current_exception());
      break;
    }
    std::lock_guard<std::mutex> guard(FLock);
    FWritten[File] = k + 1;
    FChanged.notify_all();
  }
  std::lock_guard<std::mutex> guard(FLock);
  FWritten[File] = INT64_MAX;
  FChanged.notify_all();
}

void TBandWriter::Publish() {
  std::unique_lock<std::mutex> lock(FLock);
  FPublished = FChunk + 1;
  FChanged.notify_all();
  ++FChunk;
  FChunkFill = 0;
  FChunkLimit = 0;
  if (FChunk >= FChunks) return;
  // The slot of the next buffer is free once every writer is past its last use.
  FChanged.wait(lock, [&] {
    return SplitKey(FChunk) + 1 >= FFailKey || std::min({FWritten[0], FWritten[1], FWritten[2]}) >= FChunk - kDepth + 1;
  });
  if (SplitKey(FChunk) + 1 >= FFailKey) return;
  const uint64_t total = FFiles[0].Pending() + uint64_t(FWidth) * uint64_t(FHeight);
  FChunkLimit = size_t(std::min<uint64_t>(uint64_t(FChunk + 1) * kChunk, total) - uint64_t(FChunk) * kChunk);
}

void TBandWriter::AddRows(int Rows) {
  Rows = std::min(Rows, FHeight);
  for (; FRowsSplit < Rows; ++FRowsSplit) {
    for (int x = 0; x < FWidth;) {
      if (FChunkFill == FChunkLimit) return;  // stopped: no writer needs more
      const size_t n = std::min(size_t(FWidth - x), FChunkLimit - FChunkFill);
      for (int c = 0; c < 3; ++c)
        if (!FSlots[FChunk % kDepth][c]) FSlots[FChunk % kDepth][c] = std::make_unique<uint8_t[]>(FChunkBytes);
      try {
        FSource.ReadRow(FRowsSplit, x, int(n), Slot(FChunk, 0) + FChunkFill, Slot(FChunk, 1) + FChunkFill,
                        Slot(FChunk, 2) + FChunkFill);
      } catch (...) {
        Failed(SplitKey(FChunk), std::current_exception());
        FChunkLimit = FChunkFill;
        return;
      }
      FChunkFill += n;
      x += int(n);
      // Handed over as soon as it is full, the last one too.
      if (FChunkFill == FChunkLimit) Publish();
    }
  }
}

void TBandWriter::Finish() {
  AddRows(FHeight);
  {
    // Every buffer is out but an empty one, whose writers still close the files.
    std::lock_guard<std::mutex> guard(FLock);
    if (FChunk < FChunks) FPublished = FChunk + 1;
    FChanged.notify_all();
  }
  for (std::thread& t : FThreads) t.join();
  FThreads.clear();
  // Named in the serial order, each once every write before its closing is made.
  for (int c = 0; c < 3; ++c) {
    if (WriteKey(FChunks - 1, c) >= FFailKey) break;
    FFiles[c].Commit();
  }
  if (FError) std::rethrow_exception(FError);
}
