// Drawing a metafile of 10,000 records into an off-screen image, EMF and WMF;
// text of a million pixels in fonts whose fallbacks hold none of its characters;
// a clip with a thousand small rectangles taken out of it, along the axes or
// turned; and clip paths intersected one after another.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <vector>

#include "app/metafile_player.h"
#include "tests/app/metafile_builders.h"

namespace {

// Low byte first, as both metafile formats store numbers.
void Put32(std::vector<uint8_t>& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& d, uint16_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}

// A mix of what drawings hold: brushes, rectangles, ellipses, polylines, lines.
std::vector<uint8_t> Emf(int Records) {
  std::vector<uint8_t> d;
  // A record's size is in bytes and includes its own type and size fields: a rectangle with four
  // words gives 8 + 16 = 24.
  auto rec = [&](uint32_t type, std::vector<uint32_t> words) {
    Put32(d, type);
    Put32(d, static_cast<uint32_t>(8 + 4 * words.size()));
    for (uint32_t w : words) Put32(d, w);
  };
  // The frame is in hundredths of a millimetre and the device has 1000 pixels over 100 mm, so 8000
  // x 6000 is 80 x 60 mm, or 800 x 600 pixels.
  rec(1, {0, 0, 799, 599, 0, 0, 8000, 6000, 0x464D4520, 0x10000, 0, 0, 8, 0, 0, 0, 1000, 1000, 100, 100});
  rec(39, {1, 0, 0x3366CC, 0});
  rec(38, {2, 0, 1, 0, 0x000000});
  // An object has to be created under its index before it can be selected: 1 is the brush, 2 the
  // pen.
  rec(37, {1});
  rec(37, {2});
  for (int i = 0; i < Records; ++i) {
    // The remainders keep each shape inside the picture: the widest reaches 759 + 40 = 799 and the
    // tallest 559 + 30 = 589.
    const uint32_t x = static_cast<uint32_t>((i * 37) % 760), y = static_cast<uint32_t>((i * 53) % 560);
    switch (i % 4) {
      case 0: rec(43, {x, y, x + 30, y + 20}); break;
      case 1: rec(42, {x, y, x + 25, y + 25}); break;
      // Four words of bounds, the point count, then each point in one word with y in the high
      // half. For i = 2 the first point is x 74, y 106.
      case 2: rec(87, {0, 0, 0, 0, 3, (y << 16) | x, ((y + 30) << 16) | (x + 10), (y << 16) | (x + 35)}); break;
      default:
        // A line starts at the current position, so it takes two records; 10000 steps therefore
        // write 12500 drawing records.
        rec(27, {x, y});
        rec(54, {x + 40, y + 30});
        break;
    }
  }
  rec(14, {0, 0, 0});
  return d;
}

std::vector<uint8_t> Wmf(int Records) {
  // The records are built first because the file header must state their total size.
  std::vector<uint8_t> body;
  auto rec = [&](uint16_t fn, std::vector<int16_t> p) {
    // WMF sizes count 16-bit words: two for the size itself, one for the function, then the
    // parameters. A rectangle comes to 7.
    Put32(body, static_cast<uint32_t>(3 + p.size()));
    Put16(body, fn);
    for (int16_t v : p) Put16(body, static_cast<uint16_t>(v));
  };
  rec(0x02FC, {0, 0x66CC, 0x33, 0});
  rec(0x012D, {0});
  for (int i = 0; i < Records; ++i) {
    const int16_t x = static_cast<int16_t>((i * 37) % 760), y = static_cast<int16_t>((i * 53) % 560);
    switch (i % 4) {
      // Parameters are stored last to first: bottom, right, top, left. The polyline below keeps
      // its points in x, y order.
      case 0: rec(0x041B, {static_cast<int16_t>(y + 20), static_cast<int16_t>(x + 30), y, x}); break;
      case 1: rec(0x0418, {static_cast<int16_t>(y + 25), static_cast<int16_t>(x + 25), y, x}); break;
      case 2:
        rec(0x0325,
            {3, x, y, static_cast<int16_t>(x + 10), static_cast<int16_t>(y + 30), static_cast<int16_t>(x + 35), y});
        break;
      // No move precedes the line, so it starts from the current position and the step stays one
      // record.
      default: rec(0x0213, {static_cast<int16_t>(y + 30), static_cast<int16_t>(x + 40)}); break;
    }
  }
  rec(0, {});
  std::vector<uint8_t> d;
  Put16(d, 1);
  Put16(d, 9);
  Put16(d, 0x300);
  // Nine header words plus the body, whose bytes are halved into words.
  Put32(d, static_cast<uint32_t>(9 + body.size() / 2));
  Put16(d, 4);
  Put32(d, 16);
  Put16(d, 0);
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

// Plays Data into an 800 x 600 picture once an iteration.
void Draw(benchmark::State& State, const std::vector<uint8_t>& Data, bool Enhanced) {
  QImage image(800, 600, QImage::Format_RGB32);
  for (auto _ : State) {
    // Clearing and opening the painter belong to the timed work; they stop one iteration from
    // drawing over the result or the painter state of the last.
    image.fill(Qt::white);
    QPainter p(&image);
    TPlayResult r = Enhanced ? PlayEnhancedMetafile(p, Data.data(), Data.size(), QRectF(0, 0, 800, 600))
                             : PlayWindowsMetafile(p, Data.data(), Data.size(), QRectF(0, 0, 800, 600));
    benchmark::DoNotOptimize(r.Records);
  }
}

void BM_DrawEmf10000(benchmark::State& State) {
  const auto data = Emf(10000);
  Draw(State, data, true);
}
BENCHMARK(BM_DrawEmf10000)->Unit(benchmark::kMillisecond);

void BM_DrawWmf10000(benchmark::State& State) {
  const auto data = Wmf(10000);
  Draw(State, data, false);
}
BENCHMARK(BM_DrawWmf10000)->Unit(benchmark::kMillisecond);

void BM_DrawHugeText(benchmark::State& State) {
  const auto data = metafile_builders::HugeTextEmf();
  Draw(State, data, true);
}
BENCHMARK(BM_DrawHugeText)->Unit(benchmark::kMillisecond);

void BM_DrawEmfClipHoles(benchmark::State& State) {
  metafile_builders::TEmfBuilder b;
  // The remainders by 97 and 89 first repeat together after 97 * 89 = 8633 steps, so the 1000
  // holes all differ.
  for (uint32_t i = 0; i < 1000; ++i) b.Record(29, {i % 97, i % 89, i % 97 + 1, i % 89 + 1});  // EXCLUDECLIPRECT
  // The rectangle covers all the holes, which reach no further than 97 and 89, so filling it has
  // to deal with the whole clip.
  b.Record(43, {0, 0, 99, 99});
  const auto data = b.Finish();
  Draw(State, data, true);
}
BENCHMARK(BM_DrawEmfClipHoles)->Unit(benchmark::kMillisecond);

// Small holes under a turned world transform: each a rectangle off the axes.
void BM_DrawEmfTurnedClipHoles(benchmark::State& State) {
  const auto data = metafile_builders::TurnedClipHolesEmf(static_cast<int>(State.range(0)));
  Draw(State, data, true);
}
// Each Arg is a run of its own, so the times show how the cost grows with the size given to the
// builder.
BENCHMARK(BM_DrawEmfTurnedClipHoles)->Arg(250)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Clip paths intersected one after another, each cutting what is left further.
void BM_DrawEmfTurnedClipCombs(benchmark::State& State) {
  const auto data = metafile_builders::TurnedClipCombsEmf(static_cast<int>(State.range(0)));
  Draw(State, data, true);
}
BENCHMARK(BM_DrawEmfTurnedClipCombs)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this variable when the application object is constructed, so it has to be set first.
  // A platform already chosen in the environment is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Fonts and text need a live application object, which is why BENCHMARK_MAIN is not used. Qt
  // also takes its own arguments out of argv before the library parses the rest.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
