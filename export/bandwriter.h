#pragma once
// The three band files of a BSQ or IMA output written at the same time, one
// writer thread each, from rows split once into per-channel buffers.
//
// Each file gets the bytes, and the writes, of the serial export: buffers of the
// text files' size, the first one after the header already buffered. The serial
// export writes buffer k of red, of green, of blue, then buffer k + 1, and closes
// red (giving it its name), green, blue after the last one; so every write has a
// place in that order, and the failure reported is the one the serial export
// meets first. A writer stops before any write that comes after a known failure,
// and writes that come before one are still made: a later write failing sooner
// does not hide an earlier one. The files are named, red, green then blue, only
// when every write before their closing has succeeded.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export/exporter.h"
#include "export/textout.h"

class TBandWriter {
public:
  // Files are open (red, green, blue), each holding the same header bytes, or
  // none. Source gives the rows; it must outlive the writer.
  TBandWriter(TTextFile (&Files)[3], const TPixelSource& Source);
  // Stops the writers and waits for them; the files are left to their owner.
  ~TBandWriter();
  TBandWriter(const TBandWriter&) = delete;
  TBandWriter& operator=(const TBandWriter&) = delete;

  // Splits the rows from the last one split up to Rows (exclusive) into the
  // buffers, handing each full one to the writers; waits while they are behind.
  // Never raises: a failure is kept for Finish.
  void AddRows(int Rows);
  int RowsAdded() const { return FRowsSplit; }
  // Once every row is added: waits for the writers, names the files that the
  // serial export would have completed, and raises the first failure.
  void Finish();
  // Stops everything at once (the load failed); Finish is not called.
  void Abort();

private:
  // A place in the serial export's order: the split of buffer k (its rows read)
  // comes before the writes of buffer k; file c's write of buffer k is at 4k + c + 1.
  static int64_t SplitKey(int64_t Chunk) { return 4 * Chunk; }
  static int64_t WriteKey(int64_t Chunk, int File) { return 4 * Chunk + File + 1; }

  void Writer(int File);
  void Failed(int64_t Key, std::exception_ptr Error);
  // Hands buffer FChunk to the writers and waits for the next one's slot.
  void Publish();
  uint8_t* Slot(int64_t Chunk, int File) { return FSlots[size_t(Chunk % kDepth)][File].get(); }

  static constexpr int kDepth = 4;

  TTextFile (&FFiles)[3];
  const TPixelSource& FSource;
  const int FWidth, FHeight;
  const size_t FChunkBytes;  // each buffer's size, the first less the header
  const int64_t FChunks;     // buffers per file: the serial export's writes
  std::unique_ptr<uint8_t[]> FSlots[kDepth][3];

  // The splitting side.
  int FRowsSplit = 0;
  int64_t FChunk = 0;      // buffer being filled
  size_t FChunkFill = 0;   // bytes in it
  size_t FChunkLimit = 0;  // its size

  std::mutex FLock;
  std::condition_variable FChanged;
  int64_t FPublished = 0;    // buffers handed over
  int64_t FWritten[3] = {};  // buffers each writer is done with (INT64_MAX: stopped)
  int64_t FFailKey = INT64_MAX;
  std::exception_ptr FError;  // the failure at FFailKey
  bool FFinished = false;

  std::vector<std::thread> FThreads;
};
