#include "imaging/readers/pcd.h"

#include <cmath>
#include <cstring>

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPCDGraphic, TBitmap)

namespace {

const char* const kWrongFormat = "PCD: wrong image format.";
const char* const kSizeNotSupported = "PCD: image size currently not supported";

constexpr int64_t kSignatureOffset = 2048;
constexpr int64_t kAttributeOffset = 194635;
constexpr int kMaxWidth = 768;

struct TLevel {
  int64_t Base;
  int Width, Height;
};
constexpr TLevel kLevels[3] = {{8192, 192, 128}, {47104, 384, 256}, {196608, 768, 512}};

// The colour terms in 64-bit-significand arithmetic, one table entry per byte
// value, so each sum rounds exactly as the expression evaluated inline would.
// Ties (L = 115, c2 = 113 gives 112.5 in decimal) depend on that precision.
struct TYCCTables {
  long double Luma[256];
  long double RedC2[256];
  long double GreenC2[256];
  long double GreenC1[256];
  long double BlueC1[256];
  // The green terms in units of 1e-7, exact: 1.3584, 0.9271435 and 0.4302726 have
  // seven decimals.
  int64_t LumaI[256], GreenC2I[256], GreenC1I[256];
  uint8_t Red[256][256];   // [L][c2]
  uint8_t Blue[256][256];  // [L][c1]

  static uint8_t Clamp(long double v) {
    long r = std::lrintl(v);  // nearest, ties to even
    if (r > 255) r = 255;
    if (r < 0) r = 0;
    return static_cast<uint8_t>(r);
  }

  TYCCTables() {
    for (int i = 0; i < 256; ++i) {
      Luma[i] = static_cast<long double>(i) * 1.3584L;
      RedC2[i] = static_cast<long double>(i - 137) * 1.8215L;
      GreenC2[i] = static_cast<long double>(i - 137) * 0.9271435L;
      GreenC1[i] = static_cast<long double>(i - 156) * 0.4302726L;
      BlueC1[i] = static_cast<long double>(i - 156) * 2.2179L;
      LumaI[i] = int64_t{i} * 13584000;
      GreenC2I[i] = int64_t{i - 137} * 9271435;
      GreenC1I[i] = int64_t{i - 156} * 4302726;
    }
    for (int l = 0; l < 256; ++l)
      for (int c = 0; c < 256; ++c) {
        Red[l][c] = Clamp(Luma[l] + RedC2[c]);
        Blue[l][c] = Clamp(Luma[l] + BlueC1[c]);
      }
  }

  // The exact sum rounds as the extended one wherever it is not exactly on a half
  // (the two differ by about 1e-16, a non-half lies at least 1e-7 from one); only
  // there is the extended sum taken.
  uint8_t Green(uint8_t l, uint8_t c1, uint8_t c2) const {
    constexpr int64_t kUnit = 10000000, kHalf = kUnit / 2, kBias = 200 * kUnit;  // keeps the sum positive
    const int64_t n = LumaI[l] - GreenC2I[c2] - GreenC1I[c1] + kBias;
    if (n % kUnit == kHalf) return Clamp(Luma[l] - GreenC2[c2] - GreenC1[c1]);
    const int64_t r = (n + kHalf) / kUnit - 200;
    return static_cast<uint8_t>(r > 255 ? 255 : r < 0 ? 0 : r);
  }
};

const TYCCTables& Tables() {
  static const TYCCTables tables;
  return tables;
}

// Chroma of one half-row pair, widened to full rows A (upper) and B (lower).
void ExpandChroma(const uint8_t* cur, const uint8_t* nxt, int width, uint8_t* rowA, uint8_t* rowB) {
  for (int x = 0; x < width; x += 2) {
    int j = x >> 1;
    rowA[x] = cur[j];
    rowA[x + 1] = static_cast<uint8_t>((cur[j] + cur[j + 1]) >> 1);
    rowB[x] = static_cast<uint8_t>((cur[j] + nxt[j]) >> 1);
    rowB[x + 1] = static_cast<uint8_t>((cur[j] + cur[j + 1] + nxt[j] + nxt[j + 1]) >> 2);
  }
}

// One stored row to blue, green, red triples, left to right.
void ConvertRow(const uint8_t* luma, const uint8_t* c1, const uint8_t* c2, int width, uint8_t* bgr) {
  const TYCCTables& t = Tables();
  for (int x = 0; x < width; ++x) {
    uint8_t l = luma[x];
    bgr[3 * x] = t.Blue[l][c1[x]];
    bgr[3 * x + 1] = t.Green(l, c1[x], c2[x]);
    bgr[3 * x + 2] = t.Red[l][c2[x]];
  }
}

}  // namespace

TPCDGraphic::TPCDGraphic() { ResolutionLevel = 2; }

void TPCDGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  StartPosition = Stream.Position();

  char signature[7];
  Stream.Seek(StartPosition + kSignatureOffset, TSeekOrigin::soBeginning);
  Stream.ReadBuffer(signature, sizeof signature);
  if (std::memcmp(signature, "PCD_IPI", 7) != 0) throw Exception(kWrongFormat);

  Stream.Seek(StartPosition + kAttributeOffset, TSeekOrigin::soBeginning);
  const int orientation = Stream.ReadU8() & 3;

  SetPixelFormat(TPixelFormat::pf24bit);
  if (ResolutionLevel > 2) throw Exception(kSizeNotSupported);
  const TLevel& level = kLevels[ResolutionLevel];
  const int W = level.Width, H = level.Height;

  // 0: as stored; 1: quarter turn anticlockwise; 2: half turn; 3: quarter turn clockwise.
  const bool transposed = orientation == 1 || orientation == 3;
  if (transposed) {
    SetWidth(H);
    SetHeight(W);
  } else {
    SetWidth(W);
    SetHeight(H);
  }

  uint8_t* const bits = ScanLine(0);
  const int64_t stride = RowBytes();

  uint8_t group[3 * kMaxWidth];  // luma A, luma B, C1, C2 of one row pair
  uint8_t next[kMaxWidth];       // C1, C2 of the pair below
  uint8_t cur1[kMaxWidth / 2 + 1], cur2[kMaxWidth / 2 + 1], nxt1[kMaxWidth / 2 + 1], nxt2[kMaxWidth / 2 + 1];
  uint8_t c1A[kMaxWidth], c1B[kMaxWidth], c2A[kMaxWidth], c2B[kMaxWidth];
  uint8_t bgrA[3 * kMaxWidth], bgrB[3 * kMaxWidth];
  const int half = W / 2;

  for (int y = 0; y < H; y += 2) {
    const int64_t pair = level.Base + static_cast<int64_t>(y / 2) * 3 * W;
    Stream.Seek(StartPosition + pair, TSeekOrigin::soBeginning);
    Stream.ReadBuffer(group, 3 * W);
    // The last pair has no pair below and takes its own chroma again.
    const int64_t nextChroma = (y < H - 2 ? pair + 3 * W : pair) + 2 * W;
    Stream.Seek(StartPosition + nextChroma, TSeekOrigin::soBeginning);
    Stream.ReadBuffer(next, W);

    std::memcpy(cur1, group + 2 * W, half);
    std::memcpy(cur2, group + 2 * W + half, half);
    std::memcpy(nxt1, next, half);
    std::memcpy(nxt2, next + half, half);
    cur1[half] = cur1[half - 1];
    cur2[half] = cur2[half - 1];
    nxt1[half] = nxt1[half - 1];
    nxt2[half] = nxt2[half - 1];
    ExpandChroma(cur1, nxt1, W, c1A, c1B);
    ExpandChroma(cur2, nxt2, W, c2A, c2B);
    ConvertRow(group, c1A, c2A, W, bgrA);
    ConvertRow(group + W, c1B, c2B, W, bgrB);

    switch (orientation) {
      case 0:
        std::memcpy(bits + stride * y, bgrA, 3 * W);
        std::memcpy(bits + stride * (y + 1), bgrB, 3 * W);
        break;
      case 2: {
        uint8_t* a = bits + stride * (H - 1 - y);
        uint8_t* b = bits + stride * (H - 2 - y);
        for (int x = 0; x < W; ++x) {
          std::memcpy(a + 3 * (W - 1 - x), bgrA + 3 * x, 3);
          std::memcpy(b + 3 * (W - 1 - x), bgrB + 3 * x, 3);
        }
        break;
      }
      case 1:
        // Stored column x becomes bitmap row W - 1 - x; stored row y, column y.
        for (int x = 0; x < W; ++x) {
          uint8_t* p = bits + stride * (W - 1 - x) + 3 * y;
          std::memcpy(p, bgrA + 3 * x, 3);
          std::memcpy(p + 3, bgrB + 3 * x, 3);
        }
        break;
      default:
        // Stored column x becomes bitmap row x; stored row y, column H - 1 - y.
        for (int x = 0; x < W; ++x) {
          uint8_t* p = bits + stride * x + 3 * (H - 2 - y);
          std::memcpy(p, bgrB + 3 * x, 3);
          std::memcpy(p + 3, bgrA + 3 * x, 3);
        }
        break;
    }
  }
  Changed();
}
