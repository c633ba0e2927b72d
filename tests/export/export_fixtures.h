#pragma once
// Small pictures built in code for the export tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/image.h"

namespace export_fixtures {

using PixelFn = std::function<TColor(int x, int y)>;

// A 24-bit bitmap whose pixel (x, y) is Fn(x, y).
inline std::unique_ptr<TBitmap> MakeBitmap(int W, int H, const PixelFn& Fn,
                                           TPixelFormat Format = TPixelFormat::pf24bit) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(Format);
  b->SetSize(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) b->Canvas().SetPixel(x, y, Fn(x, y));
  return b;
}

// A picture control holding Graphic, the way a load leaves it.
inline void Show(TImage& Image, std::unique_ptr<TGraphic> Graphic) { Image.Picture().SetGraphic(std::move(Graphic)); }

// Distinct channels: red x + 10 y, green 100 + x, blue 200 + y (mod 256).
inline TColor Ramp(int x, int y) { return RGBColor(uint8_t(x + 10 * y), uint8_t(100 + x), uint8_t(200 + y)); }

inline std::string Text(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// The export's temporaries left in a folder (".NAME.<pid>.<n>.tmp"): none ever.
inline std::vector<std::string> Temporaries(const std::filesystem::path& Dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name[0] == '.' && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

}  // namespace export_fixtures
