#include "export/bandwriter.h"

#include <algorithm>

TBandWriter::TBandWriter(TTextFile (&Files)[3], const TPixelSource& Source)
    : FFiles(Files),
      FSource(Source),
      FWidth(Source.Width()),
      FHeight(Source.Height()),
      FHeader(Files[0].Pending()),
      FTotal(FHeader + uint64_t(Source.Width()) * uint64_t(Source.Height())),
      FPieces(std::max<int64_t>(1, int64_t((FTotal + kPiece - 1) / kPiece))) {
  try {
    for (int c = 0; c < 3; ++c) FThreads.emplace_back([this, c] { Writer(c); });
  } catch (...) {
    // No thread to be had: those started stop before the error goes on.
    Abort();
    for (std::thread& t : FThreads) t.join();
    throw;
  }
}

TBandWriter::~TBandWriter() {
  Abort();
  for (std::thread& t : FThreads) t.join();
}

size_t TBandWriter::PieceBytes(int64_t Piece) const {
  const uint64_t start = uint64_t(Piece) * kPiece, end = std::min<uint64_t>(start + kPiece, FTotal);
  return size_t(end - start - (Piece == 0 ? FHeader : 0));
}

void TBandWriter::Failed(int64_t Place, std::exception_ptr Error) {
  std::lock_guard<std::mutex> guard(FLock);
  if (Place < FFailPlace) {
    FFailPlace = Place;
    FError = std::move(Error);
  }
  FChanged.notify_all();
}

void TBandWriter::Abort() {
  std::lock_guard<std::mutex> guard(FLock);
  FFailPlace = -1;
  FChanged.notify_all();
}

void TBandWriter::Writer(int File) {
  for (int64_t p = 0; p < FPieces; ++p) {
    const int64_t place = WritePlace(BufferOf(p), File);
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [&] { return FPublished > p || place >= FFailPlace; });
      if (place >= FFailPlace) break;
    }
    try {
      // The first piece goes out with the header buffered before it.
      FFiles[File].WriteThrough(Slot(p, File), PieceBytes(p));
      if (p == FPieces - 1) FFiles[File].Finish();
    } catch (...) {
      Failed(place, std::current_exception());
      break;
    }
    std::lock_guard<std::mutex> guard(FLock);
    FWritten[File] = p + 1;
    FChanged.notify_all();
  }
  std::lock_guard<std::mutex> guard(FLock);
  FWritten[File] = INT64_MAX;
  FChanged.notify_all();
}

void TBandWriter::Publish() {
  std::lock_guard<std::mutex> guard(FLock);
  FPublished = ++FPiece;
  FSlotReady = false;
  FChanged.notify_all();
}

bool TBandWriter::TakeSlot(bool Wait) {
  std::unique_lock<std::mutex> lock(FLock);
  auto unneeded = [&] { return FPiece >= FPieces || SplitPlace(BufferOf(FPiece)) + 1 >= FFailPlace; };
  auto free = [&] { return std::min({FWritten[0], FWritten[1], FWritten[2]}) >= FPiece - kDepth + 1; };
  if (Wait) FChanged.wait(lock, [&] { return unneeded() || free(); });
  if (unneeded()) {
    FStopped = true;
    return false;
  }
  if (!free()) return false;
  lock.unlock();
  FLimit = PieceBytes(FPiece);
  FFill = 0;
  for (auto& slot : FSlots[size_t(FPiece % kDepth)])
    if (!slot) slot = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
  FSlotReady = true;
  return true;
}

void TBandWriter::AddRows(int Rows, bool Wait) {
  Rows = std::min(Rows, FHeight);
  while (FRowsSplit < Rows && !FStopped) {
    if (!FSlotReady && !TakeSlot(Wait)) return;
    const size_t n = std::min(size_t(FWidth - FSplitX), FLimit - FFill);
    try {
      FSource.ReadRow(FRowsSplit, FSplitX, int(n), Slot(FPiece, 0) + FFill, Slot(FPiece, 1) + FFill,
                      Slot(FPiece, 2) + FFill);
    } catch (...) {
      Failed(SplitPlace(BufferOf(FPiece)), std::current_exception());
      FStopped = true;
      return;
    }
    FFill += n;
    FSplitX += int(n);
    if (FSplitX == FWidth) FSplitX = 0, ++FRowsSplit;
    // Handed over as soon as it is full, the last one too.
    if (FFill == FLimit) Publish();
  }
}

void TBandWriter::Finish() {
  AddRows(FHeight, true);
  {
    // A picture of no bytes: the one empty piece still closes the files.
    std::lock_guard<std::mutex> guard(FLock);
    if (FPublished == 0) FPublished = 1;
    FChanged.notify_all();
  }
  for (std::thread& t : FThreads) t.join();
  FThreads.clear();
  // Named in the serial order, each once every write placed before its closing
  // is made. The files replaced are let go afterwards, all at once: freeing a
  // large file's pages takes a while.
  TReplacedFile replaced[3];
  for (int c = 0; c < 3 && WritePlace(BufferOf(FPieces - 1), c) < FFailPlace; ++c) FFiles[c].Commit(&replaced[c]);
  ReleaseTogether(replaced, 3);
  if (FError) std::rethrow_exception(FError);
}
