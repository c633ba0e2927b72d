/*
 * Writes a picture's values as 16-bit BSQ bands or as small decimal tables, both drawing on one
 * source that hands out runs of a row. That source returns the kept samples where it has them and
 * otherwise widens 8-bit pixels into the caller's scratch. A run in scratch lasts only until the
 * next call with that scratch, so each run is written before another is fetched, and threads need
 * a scratch apiece.
 */
#include "export/deepwriters.h"

#include <algorithm>
#include <bit>

#include "export/textout.h"
#include "platform/exceptions.h"
#include "platform/threads.h"

namespace {
constexpr size_t kBandBuffer = 1 << 20;
constexpr size_t kTableBuffer = 1 << 17;
constexpr int kTableLimit = 150;

void WriteBand(const TDeepSource& Source, int Channel, TTextFile& File) {
  auto scratch = std::make_unique<TDeepSource::TScratch>();
  const int w = Source.Width(), h = Source.Height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += TDeepSource::kRun) {
      const int n = std::min(w - x, TDeepSource::kRun);
      // A row wider than kRun goes out in pieces: 40000 columns give runs of 32768 and 7232.
      const uint16_t* values = Source.Values(Channel, y, x, n, *scratch);
      if constexpr (std::endian::native == std::endian::little) {
        File.Write(values, 2 * size_t(n));
      } else {
        // Bytes is free again here: Values has returned, and its result lies in the samples or in
        // the scratch's separate Values array.
        uint8_t* bytes = scratch->Bytes;
        for (int i = 0; i < n; ++i) bytes[2 * i] = uint8_t(values[i]), bytes[2 * i + 1] = uint8_t(values[i] >> 8);
        File.Write(bytes, 2 * size_t(n));
      }
    }
  }
  File.Finish();
}

void WriteTableLine(TTextFile& File, const uint16_t* Values, int Count, bool Signed, char Separator) {
  // Seven characters cover the longest entry: a separator, a minus sign and five digits, as in
  // ",-32768".
  char line[kTableLimit * 7];
  size_t n = 0;
  for (int i = 0; i < Count; ++i) {
    if (i > 0) line[n++] = Separator;
    int32_t v = Signed ? int32_t(int16_t(Values[i])) : int32_t(Values[i]);
    // Negating in 32 bits matters: 32768 would not fit back into an int16_t.
    if (v < 0) line[n++] = '-', v = -v;
    char digits[5];
    int k = 0;
    // Digits come out lowest first, so 507 is stored as 7, 0, 5 and copied backwards; testing
    // after the step makes zero print as "0".
    do digits[k++] = char('0' + v % 10), v /= 10;
    while (v);
    while (k > 0) line[n++] = digits[--k];
  }
  File.Write(line, n);
  File.WriteLn();
}
}  // namespace

TDeepSource::TDeepSource(const TBitmap& Bitmap, const TDeepSamples* Samples) : FPixels(Bitmap) {
  // Samples of another size are ignored, which also makes Signed() false and the values 0 to 255.
  if (Samples && Samples->Width() == Bitmap.Width() && Samples->Height() == Bitmap.Height()) FSamples = Samples;
}

int TDeepSource::EnviDataType() const { return Signed() ? 2 : 12; }

const uint16_t* TDeepSource::Values(int Channel, int Y, int X, int Count, TScratch& Scratch) const {
  // Comparing with Width() - X avoids the overflow that X + Count could meet.
  if (Channel < 0 || Channel > 2 || X < 0 || Count < 0 || Count > kRun || Count > Width() - X)
    throw EInvalidGraphic(msg::ScanLineIndex);
  if (FSamples) return FSamples->Row(FSamples->Channels() == 1 ? 0 : Channel, Y) + X;
  uint8_t* bytes = Scratch.Bytes;
  // The three planes lie kRun bytes apart whatever Count is, so green starts at byte 32768.
  FPixels.ReadRow(Y, X, Count, bytes, bytes + kRun, bytes + 2 * kRun);
  const uint8_t* channel = bytes + size_t(Channel) * kRun;
  for (int i = 0; i < Count; ++i) Scratch.Values[i] = channel[i];
  return Scratch.Values;
}

void ecritbsq16(const TDeepSource& Source, const std::string& BaseName) {
  static const char* const kSuffixes[3] = {"R.BSQ", "V.BSQ", "B.BSQ"};
  TTextFile files[3] = {TTextFile(kBandBuffer), TTextFile(kBandBuffer), TTextFile(kBandBuffer)};
  // Made in the order the 8-bit writer makes them, before any band is written.
  for (int c = 0; c < 3; ++c) files[c].Rewrite(BaseName + kSuffixes[c]);
  TTextFile description(256);
  description.Rewrite(BaseName + ".DES");
  // Each task has its own file and allocates its own scratch; Source is only read.
  ParallelFor(3, [&](int64_t c) { WriteBand(Source, int(c), files[c]); });
  // Named red, green, blue once all three are written (a failure in any leaves
  // none); the files they replace are let go together.
  TReplacedFile replaced[3];
  for (int c = 0; c < 3; ++c) files[c].Commit(&replaced[c]);
  ReleaseTogether(replaced, 3);
  WriteDescription(description, Source.Width(), Source.Height());
}

void ecrittexte16(const TDeepSource& Source, const std::string& BaseName, char Separator,
                  const TChannelSuffixes& Suffixes) {
  TTextFile files[3] = {TTextFile(kTableBuffer), TTextFile(kTableBuffer), TTextFile(kTableBuffer)};
  files[0].Rewrite(BaseName + Suffixes.Red);
  files[1].Rewrite(BaseName + Suffixes.Green);
  files[2].Rewrite(BaseName + Suffixes.Blue);
  const int cols = std::min(Source.Width(), kTableLimit);
  const int rows = std::min(Source.Height(), kTableLimit);
  auto scratch = std::make_unique<TDeepSource::TScratch>();
  for (int y = 0; y < rows; ++y)
    for (int c = 0; c < 3; ++c)
      WriteTableLine(files[c], Source.Values(c, y, 0, cols, *scratch), cols, Source.Signed(), Separator);
  for (TTextFile& f : files) f.Close();
}
