#pragma once
// Builds Photo-CD image packs in memory: signature, orientation byte and the
// luma / chroma groups of the three base resolutions.
#include <cstdint>
#include <functional>
#include <vector>

namespace pcd_fixture {

struct TLevelLayout {
  int64_t Base;
  int Width, Height;
};
inline constexpr TLevelLayout kLevels[3] = {{8192, 192, 128}, {47104, 384, 256}, {196608, 768, 512}};
inline constexpr int64_t kFileSize = 196608 + 3 * 768 * 512 / 2;

class TPCDBuilder {
public:
  explicit TPCDBuilder(uint8_t Orientation = 0) : Bytes(kFileSize, 0) {
    const char sig[] = "PCD_IPI";
    for (int i = 0; i < 7; ++i) Bytes[2048 + i] = static_cast<uint8_t>(sig[i]);
    Bytes[194635] = Orientation;
  }

  // Luma(x, y) of stored pixels, C1(k, j) and C2(k, j) of chroma sample j of row pair k.
  using TFn = std::function<uint8_t(int, int)>;
  TPCDBuilder& Fill(int Level, const TFn& Luma, const TFn& C1, const TFn& C2) {
    const TLevelLayout& l = kLevels[Level];
    for (int k = 0; k < l.Height / 2; ++k) {
      uint8_t* g = Bytes.data() + l.Base + int64_t{k} * 3 * l.Width;
      for (int x = 0; x < l.Width; ++x) {
        g[x] = Luma(x, 2 * k);
        g[l.Width + x] = Luma(x, 2 * k + 1);
      }
      for (int j = 0; j < l.Width / 2; ++j) {
        g[2 * l.Width + j] = C1(k, j);
        g[2 * l.Width + l.Width / 2 + j] = C2(k, j);
      }
    }
    return *this;
  }

  std::vector<uint8_t> Bytes;
};

}  // namespace pcd_fixture
