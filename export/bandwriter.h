#pragma once
// The three band files of a BSQ or IMA output written at the same time, one
// writer thread each, from rows split once into per-channel pieces.
//
// Each file gets the bytes of the serial export. The serial export writes its
// buffers (kBandBuffer bytes, the first holding the header) in turn: buffer k of
// red, of green, of blue, then buffer k + 1; after the last one it closes red
// (giving it its name), green and blue. Every write here has its place in that
// order: the place of the serial buffer that holds its bytes. The failure
// reported is the first in that order: a writer makes no write placed after a
// failure known, and still makes those placed before it, so a later write that
// fails sooner does not hide an earlier one. The files are named, red, green,
// then blue, only when every write placed before their closing has been made.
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
  // The serial export's buffer for band files.
  static constexpr size_t kBandBuffer = 1 << 20;

  // Files are open (red, green, blue), each holding the same header bytes, or
  // none, in a buffer of kBandBuffer bytes. Source gives the rows; it must
  // outlive the writer.
  TBandWriter(TTextFile (&Files)[3], const TPixelSource& Source);
  // Stops the writers and waits for them; the files are left to their owner.
  ~TBandWriter();
  TBandWriter(const TBandWriter&) = delete;
  TBandWriter& operator=(const TBandWriter&) = delete;

  // Rows 0 to Rows - 1 are final: split them into pieces, handing each full one
  // to the writers. When the writers are behind, waits for them, or with Wait
  // false leaves the rest to a later call, so a reader is not held up. Never
  // raises: a failure is kept for Finish.
  void AddRows(int Rows, bool Wait = true);
  // Once every row is final: splits what is left, waits for the writers, names
  // the files the serial export would have completed, and raises the first
  // failure.
  void Finish();
  // Stops everything at once (the load failed); Finish is not called.
  void Abort();

private:
  // Places in the serial order: the split of buffer k (its rows read) comes
  // after the writes of buffer k - 1 and before file c's write of buffer k.
  static int64_t SplitPlace(int64_t Buffer) { return 4 * Buffer; }
  static int64_t WritePlace(int64_t Buffer, int File) { return 4 * Buffer + File + 1; }
  // The serial buffer holding piece p.
  static int64_t BufferOf(int64_t Piece) { return Piece / int64_t(kBandBuffer / kPiece); }

  void Writer(int File);
  void Failed(int64_t Place, std::exception_ptr Error);
  // Bytes of band data in piece p (the first less the header).
  size_t PieceBytes(int64_t Piece) const;
  // Hands piece FPiece to the writers.
  void Publish();
  // Makes the slot of piece FPiece the one filled, once every writer is done with
  // it; false when one is not (and Wait is false) or no more is needed.
  bool TakeSlot(bool Wait);
  uint8_t* Slot(int64_t Piece, int File) { return FSlots[size_t(Piece % kDepth)][File].get(); }

  static constexpr size_t kPiece = 256 << 10;
  static constexpr int kDepth = 4;

  TTextFile (&FFiles)[3];
  const TPixelSource& FSource;
  const int FWidth, FHeight;
  const size_t FHeader;   // bytes already buffered in each file
  const uint64_t FTotal;  // bytes of each file
  const int64_t FPieces;  // pieces of each file; the last one closes it
  std::unique_ptr<uint8_t[]> FSlots[kDepth][3];

  // The splitting side: the reader's thread, or the caller's.
  int FRowsSplit = 0;       // rows split whole
  int FSplitX = 0;          // and the columns of the next one
  int64_t FPiece = 0;       // piece being filled
  bool FSlotReady = false;  // its slot is taken
  size_t FFill = 0;         // bytes in it
  size_t FLimit = 0;        // its size
  bool FStopped = false;    // no writer needs more

  std::mutex FLock;
  std::condition_variable FChanged;
  int64_t FPublished = 0;    // pieces handed over
  int64_t FWritten[3] = {};  // pieces each writer is done with (INT64_MAX: it has stopped)
  int64_t FFailPlace = INT64_MAX;
  std::exception_ptr FError;  // the failure at FFailPlace

  std::vector<std::thread> FThreads;
};
