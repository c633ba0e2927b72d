// The metafile player: small EMF and WMF pictures built here, drawn off-screen and
// checked at chosen pixels; the real-world files drawn whole; malformed records.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/metafile_player.h"
#include "app_testing.h"
#include "metafile_builders.h"
#include "platform/exceptions.h"
#include "platform/metafile.h"
#include "platform/streams.h"
#include "support/testing.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

using namespace metafile_builders;

// A 2 x 2 24-bit DIB: top row red, green; bottom row blue, white (stored bottom-up).
std::vector<uint8_t> Dib2x2(size_t& InfoSize) {
  std::vector<uint8_t> d;
  PutU32LE(d, 40);
  PutU32LE(d, 2);
  PutU32LE(d, 2);
  PutU16LE(d, 1);
  PutU16LE(d, 24);
  for (int i = 0; i < 6; ++i) PutU32LE(d, i == 1 ? 16 : 0);
  InfoSize = d.size();
  const uint8_t bits[] = {255, 0, 0,   255, 255, 255, 0, 0,   // bottom: blue, white (B, G, R), padding
                          0,   0, 255, 0,   255, 0,   0, 0};  // top: red, green
  d.insert(d.end(), bits, bits + sizeof bits);
  return d;
}

std::vector<uint8_t> SampleEmf() {
  TEmfBuilder b;
  b.Record(37, {0x80000008});               // NULL_PEN
  b.Record(39, {1, 0, Rgb(255, 0, 0), 0});  // solid red brush
  b.Record(37, {1});
  b.Record(43, {10, 10, 40, 40});  // rectangle
  b.Record(39, {2, 0, Rgb(0, 0, 255), 0});
  b.Record(37, {2});
  b.Record(42, {50, 10, 90, 50});              // ellipse
  b.Record(38, {3, 0, 3, 0, Rgb(0, 160, 0)});  // green pen, 3 wide
  b.Record(37, {3});
  b.Record(87, {0, 0, 0, 0, 2, (60u << 16) | 10u, (60u << 16) | 90u});  // polyline16
  b.Record(24, {Rgb(0, 0, 0)});                                         // text colour
  b.Record(18, {1});                                                    // transparent background
  {
    std::vector<uint8_t> font;
    PutU32LE(font, 4);
    const int32_t lf[] = {-16, 0, 0, 0, 700};
    for (int32_t v : lf) PutU32LE(font, static_cast<uint32_t>(v));
    for (int i = 0; i < 8; ++i) font.push_back(0);
    for (char c : std::string("DejaVu Sans")) PutU16LE(font, static_cast<uint8_t>(c));
    font.resize(4 + 92, 0);
    b.RawRecord(82, font);
  }
  b.Record(37, {4});
  {
    std::vector<uint8_t> t;
    for (int i = 0; i < 4; ++i) PutU32LE(t, 0);  // bounds
    PutU32LE(t, 1);                              // GM_COMPATIBLE
    PutU32LE(t, 0);
    PutU32LE(t, 0);
    PutU32LE(t, 10);  // reference point
    PutU32LE(t, 66);
    PutU32LE(t, 4);   // characters
    PutU32LE(t, 76);  // string offset
    PutU32LE(t, 0);   // options
    for (int i = 0; i < 4; ++i) PutU32LE(t, 0);
    PutU32LE(t, 0);  // no spacing array
    for (char c : std::string("HHHH")) PutU16LE(t, static_cast<uint8_t>(c));
    b.RawRecord(84, t);
  }
  {
    size_t infoSize = 0;
    std::vector<uint8_t> dib = Dib2x2(infoSize);
    std::vector<uint8_t> r;
    for (int i = 0; i < 4; ++i) PutU32LE(r, 0);   // bounds
    const int32_t head[] = {60, 80, 0, 0, 2, 2};  // dest x, y; src x, y, cx, cy
    for (int32_t v : head) PutU32LE(r, static_cast<uint32_t>(v));
    const uint32_t offBmi = 8 + 72;
    PutU32LE(r, offBmi);
    PutU32LE(r, static_cast<uint32_t>(infoSize));
    PutU32LE(r, offBmi + static_cast<uint32_t>(infoSize));
    PutU32LE(r, static_cast<uint32_t>(dib.size() - infoSize));
    PutU32LE(r, 0);           // DIB_RGB_COLORS
    PutU32LE(r, 0x00CC0020);  // SRCCOPY
    PutU32LE(r, 20);
    PutU32LE(r, 20);
    r.insert(r.end(), dib.begin(), dib.end());
    b.RawRecord(81, r);
  }
  return b.Finish();
}

std::vector<uint8_t> SampleWmf() {
  TWmfBuilder b;
  b.Record(0x02FA, {5, 0, 0, 0, 0});  // null pen -> slot 0
  b.Record(0x012D, {0});
  b.Record(0x02FC, {0, Lo(Rgb(255, 0, 0)), Hi(Rgb(255, 0, 0)), 0});  // red brush -> slot 1
  b.Record(0x012D, {1});
  b.Record(0x041B, {40, 40, 10, 10});                                // rectangle: bottom, right, top, left
  b.Record(0x02FC, {0, Lo(Rgb(0, 0, 255)), Hi(Rgb(0, 0, 255)), 0});  // slot 2
  b.Record(0x012D, {2});
  b.Record(0x0418, {50, 90, 10, 50});                                   // ellipse
  b.Record(0x02FA, {0, 3, 0, Lo(Rgb(0, 160, 0)), Hi(Rgb(0, 160, 0))});  // green pen -> slot 3
  b.Record(0x012D, {3});
  b.Record(0x0325, {2, 10, 60, 90, 60});  // polyline
  b.Record(0x0209, {0, 0});               // black text
  b.Record(0x0102, {1});
  {
    std::vector<uint8_t> f;
    for (int16_t v : {-16, 0, 0, 0, 700}) PutU16LE(f, static_cast<uint16_t>(v));
    for (int i = 0; i < 8; ++i) f.push_back(0);
    for (char c : std::string("DejaVu Sans")) f.push_back(static_cast<uint8_t>(c));
    f.resize(18 + 32, 0);
    b.RawRecord(0x02FB, f);  // slot 4
  }
  b.Record(0x012D, {4});
  {
    std::vector<uint8_t> t;
    PutU16LE(t, 4);
    for (char c : std::string("HHHH")) t.push_back(static_cast<uint8_t>(c));
    PutU16LE(t, 66);  // y
    PutU16LE(t, 10);  // x
    b.RawRecord(0x0521, t);
  }
  {
    size_t infoSize = 0;
    std::vector<uint8_t> dib = Dib2x2(infoSize);
    std::vector<uint8_t> p;
    PutU32LE(p, 0x00CC0020);
    for (int16_t v : {0, 2, 2, 0, 0, 20, 20, 80, 60}) PutU16LE(p, static_cast<uint16_t>(v));
    p.insert(p.end(), dib.begin(), dib.end());
    b.RawRecord(0x0F43, p);  // STRETCHDIB
  }
  return b.Finish();
}

// With CORVANE_FIXTURE_DIR set, the pictures drawn here are kept there too, for the
// fuzzers to start from (the small ones: a seed of a megabyte slows them down).
void KeepFixture(const std::vector<uint8_t>& Data, bool Enhanced) {
  static const char* dir = std::getenv("CORVANE_FIXTURE_DIR");
  if (!dir || Data.empty() || Data.size() > 65536) return;
  WriteFileBytes((fs::path(dir) / ("player-" + Digest(Data) + (Enhanced ? ".emf" : ".wmf"))).string(), Data);
}

QImage Render(const std::vector<uint8_t>& Data, bool Enhanced, int W = 100, int H = 100,
              TPlayResult* Result = nullptr) {
  KeepFixture(Data, Enhanced);
  QImage image(W, H, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  TPlayResult r = Enhanced ? PlayEnhancedMetafile(p, Data.data(), Data.size(), QRectF(0, 0, W, H))
                           : PlayWindowsMetafile(p, Data.data(), Data.size(), QRectF(0, 0, W, H));
  p.end();
  if (Result) *Result = r;
  return image;
}

bool Near(QRgb Got, QRgb Want, int Tolerance = 40) {
  return std::abs(qRed(Got) - qRed(Want)) <= Tolerance && std::abs(qGreen(Got) - qGreen(Want)) <= Tolerance &&
         std::abs(qBlue(Got) - qBlue(Want)) <= Tolerance;
}

int DarkPixels(const QImage& Image, QRect Area) {
  int n = 0;
  for (int y = Area.top(); y <= Area.bottom(); ++y)
    for (int x = Area.left(); x <= Area.right(); ++x)
      if (qGray(Image.pixel(x, y)) < 100) ++n;
  return n;
}

class MetafilePlayer : public ::testing::Test {
protected:
  static void SetUpTestSuite() { app_testing::TestApplication(); }
};

struct TProbe {
  int X, Y;
  QRgb Colour;
};
const TProbe kSampleProbes[] = {
    {25, 25, qRgb(255, 0, 0)},      // inside the rectangle
    {5, 5, qRgb(255, 255, 255)},    // outside everything
    {70, 30, qRgb(0, 0, 255)},      // centre of the ellipse
    {51, 11, qRgb(255, 255, 255)},  // corner of the ellipse's box, outside the ellipse
    {50, 60, qRgb(0, 160, 0)},      // on the polyline
    {65, 85, qRgb(255, 0, 0)},      // DIB top-left quarter
    {75, 85, qRgb(0, 255, 0)},      // DIB top-right
    {65, 95, qRgb(0, 0, 255)},      // DIB bottom-left
    {75, 95, qRgb(255, 255, 255)},  // DIB bottom-right
};

TEST_F(MetafilePlayer, SampleDrawingsLandWhereTheyShould) {
  for (bool enhanced : {true, false}) {
    SCOPED_TRACE(enhanced ? "EMF" : "WMF");
    TPlayResult result;
    QImage img = Render(enhanced ? SampleEmf() : SampleWmf(), enhanced, 100, 100, &result);
    EXPECT_TRUE(result.Complete);
    for (const auto& probe : kSampleProbes)
      EXPECT_TRUE(Near(img.pixel(probe.X, probe.Y), probe.Colour))
          << probe.X << "," << probe.Y << " is " << std::hex << img.pixel(probe.X, probe.Y);
    EXPECT_GT(DarkPixels(img, QRect(10, 66, 50, 20)), 20) << "the text was not drawn";
  }
}

TEST_F(MetafilePlayer, PictureScalesToTheTarget) {
  QImage img = Render(SampleEmf(), true, 200, 200);
  EXPECT_TRUE(Near(img.pixel(50, 50), qRgb(255, 0, 0)));
  EXPECT_TRUE(Near(img.pixel(140, 60), qRgb(0, 0, 255)));
  EXPECT_TRUE(Near(img.pixel(10, 10), qRgb(255, 255, 255)));
}

TEST_F(MetafilePlayer, EmfMapModesAndWorldTransform) {
  // Anisotropic: a 1000-unit window onto a 100-pixel viewport.
  TEmfBuilder b;
  b.Record(17, {8});
  b.Record(9, {1000, 1000});
  b.Record(11, {100, 100});
  b.Record(37, {0x80000008});
  b.Record(37, {0x80000004});  // BLACK_BRUSH
  b.Record(43, {100, 100, 400, 400});
  b.Record(33, {});                                             // save
  b.Record(35, {0x3F800000, 0, 0, 0x3F800000, 0x42C80000, 0});  // identity plus 100 across
  b.Record(37, {0x80000002});                                   // GRAY_BRUSH
  b.Record(43, {500, 500, 700, 700});                           // lands at 60..80 across, 50..70 down
  b.Record(34, {0xFFFFFFFF});                                   // restore
  b.Record(43, {100, 800, 200, 900});                           // back to no shift: 10..20, 80..90
  QImage img = Render(b.Finish(), true);
  EXPECT_TRUE(Near(img.pixel(25, 25), qRgb(0, 0, 0)));
  EXPECT_TRUE(Near(img.pixel(45, 25), qRgb(255, 255, 255)));
  EXPECT_TRUE(Near(img.pixel(70, 60), qRgb(128, 128, 128)));
  EXPECT_TRUE(Near(img.pixel(55, 55), qRgb(255, 255, 255)));
  EXPECT_TRUE(Near(img.pixel(15, 85), qRgb(0, 0, 0)));
}

TEST_F(MetafilePlayer, EmfPathsAndClipping) {
  TEmfBuilder b;
  b.Record(37, {0x80000008});
  b.Record(37, {0x80000004});
  b.Record(30, {0, 0, 50, 100});  // clip to the left half
  b.Record(59, {});               // begin path
  b.Record(27, {10, 10});
  b.Record(54, {90, 10});
  b.Record(54, {90, 40});
  b.Record(54, {10, 40});
  b.Record(61, {});
  b.Record(60, {});
  b.Record(62, {0, 0, 0, 0});  // fill path
  QImage img = Render(b.Finish(), true);
  EXPECT_TRUE(Near(img.pixel(30, 25), qRgb(0, 0, 0)));
  EXPECT_TRUE(Near(img.pixel(70, 25), qRgb(255, 255, 255))) << "the clip was not applied";
  EXPECT_TRUE(Near(img.pixel(30, 60), qRgb(255, 255, 255)));
}

// Malformed records end the drawing and touch nothing outside the data.
TEST_F(MetafilePlayer, MalformedRecordsEndTheDrawingSafely) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Data;
    bool Enhanced;
  };
  std::vector<TCase> cases;
  {
    TEmfBuilder b;
    b.Record(37, {99});  // object index outside the 16-entry table
    b.Record(43, {10, 10, 40, 40});
    cases.push_back({"EMF bad object index", b.Finish(), true});
  }
  {
    TEmfBuilder b;
    b.Record(86, {0, 0, 0, 0, 0x7FFFFFFF, 0});  // count far beyond the record
    cases.push_back({"EMF huge count", b.Finish(), true});
  }
  {
    TEmfBuilder b;
    b.Record(8, {0, 0, 0, 0, 3, 5, 1, 1, 1});  // poly-polygon counts past the total
    cases.push_back({"EMF bad poly-polygon", b.Finish(), true});
  }
  {
    std::vector<uint8_t> d = SampleEmf();
    d[d.size() - 20 + 4] = 0xFF;  // a length past the end
    cases.push_back({"EMF length past end", d, true});
  }
  {
    TWmfBuilder b;
    b.Record(0x012D, {40});  // selects beyond the object table
    cases.push_back({"WMF bad object index", b.Finish(4), false});
  }
  {
    TWmfBuilder b;
    b.Record(0x0324, {30000, 1, 2});
    cases.push_back({"WMF huge count", b.Finish(), false});
  }
  {
    TWmfBuilder b;
    for (int i = 0; i < 3; ++i) b.Record(0x02FC, {0, 0, 0, 0});
    cases.push_back({"WMF more objects than the table", b.Finish(2), false});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPlayResult r;
    Render(c.Data, c.Enhanced, 100, 100, &r);
    EXPECT_FALSE(r.Complete);
  }
  // Every cut of the sample files, each in a block of its own size.
  for (bool enhanced : {true, false}) {
    const std::vector<uint8_t> full = enhanced ? SampleEmf() : SampleWmf();
    for (size_t n = 0; n < full.size(); n += 3) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      Render(cut, enhanced, 40, 40);
    }
  }
}

// An RLE8 DIB drawn by StretchDIBits over 20 x 20 pixels at 60, 60; its palette has
// black and red, the rows hold what Rows says.
std::vector<uint8_t> EmfWithRleDib(int32_t Width, int32_t Height, const std::vector<uint8_t>& Rows) {
  std::vector<uint8_t> dib;
  PutU32LE(dib, 40);
  PutU32LE(dib, static_cast<uint32_t>(Width));
  PutU32LE(dib, static_cast<uint32_t>(Height));
  PutU16LE(dib, 1);
  PutU16LE(dib, 8);
  PutU32LE(dib, 1);  // BI_RLE8
  PutU32LE(dib, static_cast<uint32_t>(Rows.size()));
  for (int i = 0; i < 2; ++i) PutU32LE(dib, 0);
  PutU32LE(dib, 2);  // colours used
  PutU32LE(dib, 0);
  PutU32LE(dib, 0);           // black
  PutU32LE(dib, 0x00FF0000);  // red
  const size_t infoSize = dib.size();
  dib.insert(dib.end(), Rows.begin(), Rows.end());
  std::vector<uint8_t> r;
  for (int i = 0; i < 4; ++i) PutU32LE(r, 0);
  const int32_t head[] = {60, 60, 0, 0, Width, Height};
  for (int32_t v : head) PutU32LE(r, static_cast<uint32_t>(v));
  const uint32_t offBmi = 8 + 72;
  PutU32LE(r, offBmi);
  PutU32LE(r, static_cast<uint32_t>(infoSize));
  PutU32LE(r, offBmi + static_cast<uint32_t>(infoSize));
  PutU32LE(r, static_cast<uint32_t>(Rows.size()));
  PutU32LE(r, 0);
  PutU32LE(r, 0x00CC0020);
  PutU32LE(r, 20);
  PutU32LE(r, 20);
  r.insert(r.end(), dib.begin(), dib.end());
  TEmfBuilder b;
  b.RawRecord(81, r);
  return b.Finish();
}

// A compressed DIB draws; one that claims a vast size in a few bytes (the rest left to
// the end-of-picture code) is not decoded at that size, and the drawing goes on.
TEST_F(MetafilePlayer, CompressedDibsDrawWithinWhatTheirBytesCanHold) {
  TPlayResult r;
  QImage small = Render(EmfWithRleDib(4, 2, {4, 1, 0, 0, 4, 1, 0, 1}), true, 100, 100, &r);
  EXPECT_TRUE(r.Complete);
  EXPECT_TRUE(Near(small.pixel(70, 70), qRgb(255, 0, 0))) << std::hex << small.pixel(70, 70);
  QImage vast = Render(EmfWithRleDib(16384, 16384, {0, 1}), true, 100, 100, &r);
  EXPECT_TRUE(r.Complete);
  EXPECT_TRUE(Near(vast.pixel(70, 70), qRgb(255, 255, 255))) << std::hex << vast.pixel(70, 70);
}

// A new WMF object takes the lowest free slot of the table, however full the table
// and however often slots come free again.
TEST_F(MetafilePlayer, WmfObjectsTakeTheLowestFreeSlotOfAFullTable) {
  auto brush = [](TWmfBuilder& b, uint32_t C) { b.Record(0x02FC, {0, Lo(C), Hi(C), 0}); };
  const uint32_t red = Rgb(255, 0, 0), green = Rgb(0, 200, 0), blue = Rgb(0, 0, 255);
  TWmfBuilder b;
  const int16_t last = -2;  // slot 65534, as the unsigned parameter it is
  for (int i = 0; i < 65535; ++i) brush(b, red);
  for (int i = 0; i < 400; ++i) {
    b.Record(0x01F0, {0});
    b.Record(0x01F0, {last});
    brush(b, i % 2 ? green : blue);  // slot 0
    brush(b, i % 2 ? blue : green);  // slot 65534
  }
  b.Record(0x01F0, {7});
  brush(b, blue);  // slot 7
  brush(b, red);   // no slot left: the drawing ends here
  b.Record(0x012D, {0});
  b.Record(0x041B, {40, 40, 10, 10});
  TPlayResult r;
  QImage img = Render(b.Finish(65535), false, 100, 100, &r);
  EXPECT_FALSE(r.Complete);
  EXPECT_TRUE(Near(img.pixel(25, 25), qRgb(255, 255, 255)));

  TWmfBuilder c;
  for (int i = 0; i < 65535; ++i) brush(c, red);
  for (int i = 0; i < 400; ++i) {
    c.Record(0x01F0, {0});
    c.Record(0x01F0, {last});
    brush(c, i % 2 ? green : blue);
    brush(c, i % 2 ? blue : green);
  }
  c.Record(0x01F0, {7});
  brush(c, blue);
  c.Record(0x01F0, {last});
  c.Record(0x02FA, {5, 0, 0, 0, 0});  // a null pen, in the slot just freed
  c.Record(0x012D, {last});
  for (auto [slot, x] : {std::pair<int16_t, int16_t>{0, 0}, {7, 30}, {1, 60}}) {
    c.Record(0x012D, {slot});
    c.Record(0x041B, {30, static_cast<int16_t>(x + 30), 0, x});
  }
  QImage drawn = Render(c.Finish(65535), false, 100, 100, &r);
  EXPECT_TRUE(r.Complete);
  EXPECT_TRUE(Near(drawn.pixel(15, 15), qRgb(0, 200, 0))) << std::hex << drawn.pixel(15, 15);  // last of slot 0
  EXPECT_TRUE(Near(drawn.pixel(45, 15), qRgb(0, 0, 255))) << std::hex << drawn.pixel(45, 15);  // slot 7 again
  EXPECT_TRUE(Near(drawn.pixel(75, 15), qRgb(255, 0, 0))) << std::hex << drawn.pixel(75, 15);  // untouched
}

TEST_F(MetafilePlayer, ManyRecordsPlayToTheEnd) {
  TEmfBuilder b;
  b.Record(37, {0x80000007});
  for (int i = 0; i < 10000; ++i) {
    b.Record(27, {static_cast<uint32_t>(i % 100), 0});
    b.Record(54, {static_cast<uint32_t>(99 - i % 100), 99});
  }
  TPlayResult r;
  Render(b.Finish(), true, 100, 100, &r);
  EXPECT_TRUE(r.Complete);
  EXPECT_EQ(r.Records, 20000 + 3);
}

// Device contexts saved and never restored, a clip and a world transform: the
// painter comes back as it was, restored once for its one save.
TEST_F(MetafilePlayer, ThePainterComesBackAsItWas) {
  TEmfBuilder b;
  for (int i = 0; i < 3; ++i) b.Record(33, {});
  b.Record(30, {0, 0, 50, 50});
  b.Record(35, {0x40000000, 0, 0, 0x40000000, 0, 0});  // scale by 2
  b.Record(43, {10, 10, 20, 20});
  const std::vector<uint8_t> data = b.Finish();
  static int warnings = 0;
  warnings = 0;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString&) {
        if (Type == QtWarningMsg) ++warnings;
      });
  QImage image(100, 100, QImage::Format_RGB32);
  QPainter p(&image);
  p.translate(3, 4);
  const QTransform before = p.transform();
  EXPECT_TRUE(PlayEnhancedMetafile(p, data.data(), data.size(), QRectF(0, 0, 100, 100)).Complete);
  EXPECT_EQ(p.transform(), before);
  EXPECT_FALSE(p.hasClipping());
  p.end();
  qInstallMessageHandler(previous);
  EXPECT_EQ(warnings, 0) << "unbalanced saves and restores";
}

// ---- text at sizes a file chooses

// A paint device that draws nothing and notes what reaches its engine: the pixel
// size of every run of glyphs given as text, through the transform it is drawn
// under, the paths filled, and the clips set as paths.
class TRecordingEngine : public QPaintEngine {
public:
  TRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& State) override {
    if (State.state() & QPaintEngine::DirtyTransform) FTransform = State.transform();
    if (State.state() & QPaintEngine::DirtyClipPath) {
      ++ClipPaths;
      MaxClipPathElements = std::max(MaxClipPathElements, State.clipPath().elementCount());
    }
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPath(const QPainterPath& Path) override {
    if (!Path.isEmpty()) ++Paths;
  }
  void drawTextItem(const QPointF&, const QTextItem& Item) override {
    GlyphPixels.push_back(Item.font().pixelSize() * std::sqrt(std::fabs(FTransform.determinant())));
  }
  Type type() const override { return QPaintEngine::User; }

  std::vector<double> GlyphPixels;
  int Paths = 0;
  int ClipPaths = 0;
  int MaxClipPathElements = 0;

private:
  QTransform FTransform;
};

class TRecordingDevice : public QPaintDevice {
public:
  QPaintEngine* paintEngine() const override { return &Engine; }
  mutable TRecordingEngine Engine;

protected:
  int metric(PaintDeviceMetric Metric) const override {
    switch (Metric) {
      case PdmWidth:
      case PdmHeight: return 100;
      case PdmWidthMM:
      case PdmHeightMM: return 26;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmNumColors: return 0;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default: return 0;
    }
  }
};

// Qt caches a bitmap of every glyph it draws as text, for some fonts and fallbacks
// at any size: text of a million pixels must reach it as outlines, and ordinary
// text as text.
TEST_F(MetafilePlayer, LargeTextReachesQtAsOutlinesNotAsGlyphBitmaps) {
  TWmfBuilder wmf;
  wmf.Font(-32768, "Liberation Serif");
  wmf.Record(0x012D, {0});
  wmf.Text(0, 0, "\xE9tendu");
  struct TCase {
    const char* What;
    std::vector<uint8_t> Data;
    bool Enhanced;
    bool Large;
  };
  TEmfBuilder small;
  small.Font(1, -16, "DejaVu Sans");
  small.Record(37, {1});
  small.Text(10, 10, u"Hello");
  const TCase cases[] = {
      {"EMF, three faces of a million pixels", HugeTextEmf(), true, true},
      {"EMF, just over the cached size", HugeTextEmf(-70), true, true},
      {"WMF, the largest height", wmf.Finish(), false, true},
      {"EMF, 16 pixels", small.Finish(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TRecordingDevice device;
    {
      QPainter p(&device);
      TPlayResult r = c.Enhanced ? PlayEnhancedMetafile(p, c.Data.data(), c.Data.size(), QRectF(0, 0, 100, 100))
                                 : PlayWindowsMetafile(p, c.Data.data(), c.Data.size(), QRectF(0, 0, 100, 100));
      EXPECT_TRUE(r.Complete);
    }
    for (double px : device.Engine.GlyphPixels) EXPECT_LE(px, 64.5) << "a glyph bitmap of this size per glyph";
    if (c.Large) {
      EXPECT_GT(device.Engine.Paths, 0) << "no outline was filled";
    } else {
      ASSERT_FALSE(device.Engine.GlyphPixels.empty());
      EXPECT_NEAR(device.Engine.GlyphPixels[0], 16, 0.5);
    }
  }
}

// Outlined text lands where Qt's own text of that size does, decorations included.
TEST_F(MetafilePlayer, LargeTextLooksLikeQtText) {
  for (bool underline : {false, true}) {
    SCOPED_TRACE(underline ? "underlined" : "plain");
    TEmfBuilder b;
    b.Record(18, {1});  // transparent
    b.Font(1, -90, "DejaVu Sans");
    if (underline) b.Data[b.Data.size() - 92 + 33 - 12] = 1;  // lfUnderline
    b.Record(37, {1});
    b.Text(5, 0, u"Hg");
    const QImage ours = Render(b.Finish(), true);
    QImage qt(100, 100, QImage::Format_RGB32);
    qt.fill(Qt::white);
    {
      QPainter p(&qt);
      QFont font(QStringLiteral("DejaVu Sans"));
      font.setPixelSize(90);
      font.setUnderline(underline);
      p.setFont(font);
      p.setPen(Qt::black);
      p.drawText(QPointF(5, QFontMetricsF(font).ascent()), QStringLiteral("Hg"));
    }
    int dark = 0, both = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const bool a = qGray(ours.pixel(x, y)) < 128, b2 = qGray(qt.pixel(x, y)) < 128;
        dark += a || b2;
        both += a && b2;
      }
    ASSERT_GT(dark, 500);
    EXPECT_GT(both, dark * 9 / 10) << both << " of " << dark << " dark pixels shared";
  }
}

// Rectangles taken out of the clip one by one, hundreds of them, each on a pixel of
// its own: the picture shows every hole, over a clip path as well as without one,
// and the rectangles reach the painter as a region. Kept as a path, every hole
// made the path longer and the next one dearer: a few thousand small records took
// minutes to play.
TEST_F(MetafilePlayer, ManyClipRectanglesMakeOneRegion) {
  std::vector<QPoint> holes;
  for (int i = 0; i < 400; ++i) holes.emplace_back((i * 37) % 90 + 5, (i * 53 + i / 90) % 90 + 5);
  auto expected = [&](int X, int Y, bool Path) {
    if (X < 2 || X >= 98 || Y < 2 || Y >= 98) return false;  // the intersected rectangle
    if (Path && X >= 60) return false;                       // the clip path
    return std::find(holes.begin(), holes.end(), QPoint(X, Y)) == holes.end();
  };
  struct TCase {
    const char* What;
    std::vector<uint8_t> Data;
    bool Enhanced, Path;
  };
  std::vector<TCase> cases;
  for (bool path : {false, true}) {
    TEmfBuilder b;
    b.Record(37, {0x80000008});
    b.Record(37, {0x80000004});
    if (path) {
      b.Record(59, {});
      b.Record(27, {0, 0});
      for (auto [x, y] : {std::pair<uint32_t, uint32_t>{60, 0}, {60, 100}, {0, 100}}) b.Record(54, {x, y});
      b.Record(61, {});
      b.Record(60, {});
      b.Record(67, {5});  // select clip path
    }
    b.Record(30, {2, 2, 98, 98});
    for (QPoint h : holes) {
      const auto x = static_cast<uint32_t>(h.x()), y = static_cast<uint32_t>(h.y());
      b.Record(29, {x, y, x + 1, y + 1});
    }
    b.Record(43, {0, 0, 100, 100});
    cases.push_back({path ? "EMF, within a clip path" : "EMF", b.Finish(), true, path});
  }
  {
    TWmfBuilder w;
    w.Record(0x02FA, {5, 0, 0, 0, 0});
    w.Record(0x012D, {0});
    w.Record(0x02FC, {0, 0, 0, 0});
    w.Record(0x012D, {1});
    w.Record(0x0416, {98, 98, 2, 2});
    for (QPoint h : holes) {
      const auto x = static_cast<int16_t>(h.x()), y = static_cast<int16_t>(h.y());
      w.Record(0x0415, {static_cast<int16_t>(y + 1), static_cast<int16_t>(x + 1), y, x});
    }
    w.Record(0x041B, {100, 100, 0, 0});
    cases.push_back({"WMF", w.Finish(), false, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPlayResult r;
    const QImage img = Render(c.Data, c.Enhanced, 100, 100, &r);
    EXPECT_TRUE(r.Complete);
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if ((qGray(img.pixel(x, y)) < 128) != expected(x, y, c.Path) && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << img.pixel(x, y);
    EXPECT_EQ(wrong, 0);
    TRecordingDevice device;
    {
      QPainter p(&device);
      c.Enhanced ? PlayEnhancedMetafile(p, c.Data.data(), c.Data.size(), QRectF(0, 0, 100, 100))
                 : PlayWindowsMetafile(p, c.Data.data(), c.Data.size(), QRectF(0, 0, 100, 100));
    }
    if (!c.Path) { EXPECT_EQ(device.Engine.ClipPaths, 0) << "rectangles reached the painter as paths"; }
  }
}

// Rectangles taken out of the clip under a turned world, and combs selected as
// clip paths each turned its own way: the pixels are those whose centres lie
// outside every hole and inside every comb, and what reaches the painter stays
// small. Kept as paths, each hole or comb made the next one dearer: a few
// hundred holes took seconds to play, a few thousand minutes.
TEST_F(MetafilePlayer, TurnedClipsStayBounded) {
  // Logical units to the pixels of a picture drawn at Scale times its size,
  // through the floats of the file's world transform.
  auto turned = [](double Degrees, double Scale) {
    const double a = Degrees * M_PI / 180;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const float dx = static_cast<float>(50 - 50 * std::cos(a) + 50 * std::sin(a));
    const float dy = static_cast<float>(50 - 50 * std::sin(a) - 50 * std::cos(a));
    return QTransform(c, s, -s, c, dx, dy) * QTransform::fromScale(Scale, Scale);
  };
  struct TCase {
    const char* What;
    std::vector<uint8_t> Data;
    std::function<bool(QPointF)> Inside;
    int MaxClipPaths, MaxElements;
    int MaxWrong;  // edge pixels, where a centre lies within a 64th of an edge
  };
  std::vector<TCase> cases;
  {
    std::vector<QPolygonF> holes;
    for (QPoint h : TurnedHoles(600)) holes.push_back(turned(30, 3).map(QPolygonF(QRectF(h, QSizeF(1, 1)))));
    cases.push_back({"600 turned holes", TurnedClipHolesEmf(600),
                     [holes](QPointF C) {
                       for (const auto& h : holes)
                         if (h.containsPoint(C, Qt::OddEvenFill)) return false;
                       return true;
                     },
                     0, 0, 40});
  }
  {
    std::vector<QPolygonF> combs;
    for (int i = 0; i < 24; ++i) {
      QPolygonF comb;
      comb << QPointF(0, 100);
      for (int x = (i * 3) % 7; x + 6 <= 100; x += 7)
        comb << QPointF(x, 96) << QPointF(x, 0) << QPointF(x + 6, 0) << QPointF(x + 6, 96);
      comb << QPointF(100, 96) << QPointF(100, 100);
      combs.push_back(turned((i * 47) % 180, 3).map(comb));
    }
    cases.push_back({"24 turned combs", TurnedClipCombsEmf(24),
                     [combs](QPointF C) {
                       for (const auto& c : combs)
                         if (!c.containsPoint(C, Qt::OddEvenFill)) return false;
                       return true;
                     },
                     24, 2048, 20});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPlayResult r;
    const QImage img = Render(c.Data, true, 300, 300, &r);
    EXPECT_TRUE(r.Complete);
    int wrong = 0, inside = 0;
    std::string where;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 300; ++x) {
        const bool want = c.Inside(QPointF(x + 0.5, y + 0.5));
        inside += want;
        if ((qGray(img.pixel(x, y)) < 128) != want && ++wrong <= 5)
          where += " " + std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_LE(wrong, c.MaxWrong) << "wrong pixels, first at" << where;
    EXPECT_GT(inside, 1000);
    EXPECT_LT(inside, 300 * 300 - 1000);
    TRecordingDevice device;
    {
      QPainter p(&device);
      PlayEnhancedMetafile(p, c.Data.data(), c.Data.size(), QRectF(0, 0, 100, 100));
    }
    EXPECT_LE(device.Engine.ClipPaths, c.MaxClipPaths);
    EXPECT_LE(device.Engine.MaxClipPathElements, c.MaxElements);
  }
}

// A hole stays a hole whichever way the world turns it: one taken out along the
// axes, then the same square taken out again under a world that mirrors it (x
// and y swapped), leaves the square unpainted rather than the two cancelling.
TEST_F(MetafilePlayer, MirroredHolesAddUp) {
  metafile_builders::TEmfBuilder b;
  b.Record(37, {0x80000008});      // NULL_PEN
  b.Record(37, {0x80000004});      // BLACK_BRUSH
  b.Record(29, {10, 10, 30, 30});  // EXCLUDECLIPRECT
  b.Record(35, {metafile_builders::F32(0), metafile_builders::F32(1), metafile_builders::F32(1),
                metafile_builders::F32(0), metafile_builders::F32(0), metafile_builders::F32(0)});
  b.Record(29, {12, 12, 28, 28});
  b.Record(43, {0, 0, 100, 100});  // RECTANGLE over all
  const QImage img = Render(b.Finish(), true);
  EXPECT_EQ(DarkPixels(img, QRect(13, 13, 14, 14)), 0);
  EXPECT_EQ(DarkPixels(img, QRect(11, 11, 18, 18)), 0);
  EXPECT_GT(DarkPixels(img, QRect(40, 40, 20, 20)), 390);
}

// Fields at the ends of their range, each where the player turns it into a number
// it computes with; the sanitizer build stops at any overflow.
TEST_F(MetafilePlayer, ExtremeFieldValuesPlaySafely) {
  const uint32_t kMin = 0x80000000u, kMax = 0x7FFFFFFFu;
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  for (uint32_t v : {kMin, kMax}) {
    TEmfBuilder b;
    b.Font(1, -20, "DejaVu Sans", static_cast<int32_t>(v), static_cast<int32_t>(v));  // escapement, weight
    b.Record(37, {1});
    b.Text(10, 10, u"Tilt");
    b.Font(2, static_cast<int32_t>(v), "DejaVu Sans");  // height
    b.Record(37, {2});
    b.Text(10, 10, u"Tall");
    cases.push_back({v == kMin ? "EMF font fields at INT32_MIN" : "EMF font fields at INT32_MAX", b.Finish()});
  }
  {
    TEmfBuilder b;
    b.Record(17, {8});
    b.Record(9, {kMin, kMin});
    b.Record(11, {kMax, kMin});
    b.Record(31, {kMin, 0xFFFFFFFFu, kMin, 0xFFFFFFFFu});  // scale by INT32_MIN / -1
    b.Record(32, {kMax, kMin, kMin, kMax});
    b.Record(12, {kMin, kMax});
    b.Record(37, {0x80000004});
    b.Record(43, {kMin, kMin, kMax, kMax});
    b.Record(44, {kMin, kMin, kMax, kMax, kMin, kMin});
    b.Record(45, {kMin, kMin, kMax, kMax, kMin, kMax, kMax, kMin});
    b.Record(34, {kMin});  // restore INT32_MIN levels back
    b.Font(1, -20, "DejaVu Sans");
    b.Record(37, {1});
    b.Record(22, {1});  // text from the current position, which it moves on
    b.Record(27, {kMax, kMax});
    b.Text(0, 0, u"Edge");
    cases.push_back({"EMF extents, origins and shapes at the ends", b.Finish()});
  }
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    TPlayResult r;
    Render(data, true, 40, 40, &r);
    EXPECT_TRUE(r.Complete);
  }
  TWmfBuilder w;
  w.Font(-32768, "DejaVu Sans", -32768, -32768);
  w.Record(0x012D, {0});
  w.Record(0x0410, {-32768, -1, -32768, -1});  // SCALEWINDOWEXT
  w.Text(-32768, 32767, "Edge");
  TPlayResult r;
  Render(w.Finish(), false, 40, 40, &r);
  EXPECT_TRUE(r.Complete);
}

// ---- the real-world files

std::vector<fs::path> CorpusMetafiles() {
  std::vector<fs::path> files;
  auto corpus = CorpusDir();
  if (!corpus) return files;
  for (const char* sub : {"wmf", "emf"}) {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(*corpus / sub, ec)) files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(MetafilePlayer, RealWorldFilesDrawWithTheirSizes) {
  auto files = CorpusMetafiles();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  int drawn = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    TMetafile meta;
    try {
      meta.LoadFromFile(f.string());
    } catch (const Exception& e) {
      EXPECT_NE(f.filename().string().find("bad"), std::string::npos) << e.what();
      continue;
    }
    ASSERT_GT(meta.Width(), 0);
    ASSERT_GT(meta.Height(), 0);
    const int w = std::min(meta.Width(), 1200), h = std::min(meta.Height(), 1200);
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TPlayResult r = PlayMetafile(p, meta, QRectF(0, 0, w, h));
    p.end();
    EXPECT_GT(r.Records, 1);
    if (f.filename().string().find("bad") == std::string::npos) {
      EXPECT_TRUE(r.Complete);
      EXPECT_NE(img, [&] {
        QImage white(w, h, QImage::Format_RGB32);
        white.fill(Qt::white);
        return white;
      }()) << "nothing was drawn";
    }
    ++drawn;
  }
  EXPECT_GT(drawn, 0);
}

// Our WMF drawing beside libwmf's, compared coarsely (16 x 16 grey cells).
TEST_F(MetafilePlayer, WmfDrawingResemblesAnIndependentRenderer) {
  auto files = CorpusMetafiles();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  if (std::system("command -v wmf2gd >/dev/null 2>&1") != 0) GTEST_SKIP() << "wmf2gd (libwmf-bin) not installed";
  TempDir tmp;
  int compared = 0;
  for (const auto& f : files) {
    if (f.extension() != ".wmf") continue;
    // Inkscape wrote this circle 256 units right of and below its own bounding box:
    // libwmf fits the drawing's extent, we clip to the box as Windows programs do.
    if (f.filename() == "drawing.wmf") continue;
    SCOPED_TRACE(f.string());
    const std::string png = tmp.file(f.stem().string() + ".png");
    const std::string cmd =
        "wmf2gd --maxwidth=320 --maxheight=320 --maxpect -o '" + png + "' '" + f.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) continue;
    QImage theirs(QString::fromStdString(png));
    if (theirs.isNull()) continue;
    TMetafile meta;
    meta.LoadFromFile(f.string());
    QImage ours(theirs.size(), QImage::Format_RGB32);
    ours.fill(Qt::white);
    QPainter p(&ours);
    PlayMetafile(p, meta, QRectF(0, 0, ours.width(), ours.height()));
    p.end();
    auto cells = [](const QImage& img) {
      return img.convertToFormat(QImage::Format_Grayscale8)
          .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage a = cells(ours), b = cells(theirs);
    double diff = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) diff += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    diff /= 256;
    EXPECT_LT(diff, 40) << "mean grey difference per cell";
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "wmf2gd rendered none of the files";
}

}  // namespace
