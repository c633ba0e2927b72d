#pragma once
// SGI image files: verbatim or run-length rows, 1 or 2 bytes per sample, 1 to 4
// channels (grey, grey plus alpha taken as grey, RGB, RGBA). Every row is found by
// itself (offset tables, or its place), so bands of rows are decoded at once.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/decoders.h"
#include "platform/graphics.h"
#include "platform/pixelmemory.h"

using TCardinalArray = std::vector<uint32_t>;

class TSGIGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TSGIGraphic)
public:
  void LoadFromStream(TStream& Stream) override;

  // The most threads a load of this graphic uses (0: as many as WorkerThreads()).
  // CORVANE_THREADS is read once per process; this lets a test compare counts.
  void SetThreadLimit(int Threads) { FThreadLimit = Threads; }

  // Run-length files: offset and byte length of each packed row, indexed by
  // row + channel x height, for the channels decoded.
  TCardinalArray OffsetTable;
  TCardinalArray LengthTable;

private:
  // Fills each destination given (red = channel 0 ... alpha = 3) with Width 8-bit
  // samples of file row Row; what the file does not hold is 0. Deep, when given,
  // receives the two-byte samples of its channels. Words holds a channel row of
  // two-byte samples: each band of rows decoded at once has its own.
  void ReadChannelRows(uint8_t* Red, uint8_t* Green, uint8_t* Blue, uint8_t* Alpha, int Row, uint8_t Bpc,
                       TDeepSamples* Deep, uint8_t* Words) const;

  int64_t StartPosition = 0;
  TStream* SourceStream = nullptr;
  std::unique_ptr<TSGIRLE> RleDecoder;
  uint8_t BytesPerChannel = 1;
  int FThreadLimit = 0;
  // The file from StartPosition, as far as the decoded channels reach; one load only.
  TLargeBuffer FileData;
};
