// The real program under a virtual X display: its window appears with its caption
// and paints.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app_testing.h"
#include "platform/graphics.h"
#include "support/testing.h"

using app_testing::RunShell;
using app_testing::ShellQuote;

namespace {

bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// xvfb-run -a looks for a free display from a start number; tests running side by
// side start from different numbers so they do not race for the same one.
std::string XvfbRun() { return "xvfb-run -a -n " + std::to_string(100 + getpid() % 800) + " "; }

const char* const kCaption = "Corvane : conversion d'images en fichiers-textes";

}  // namespace

TEST(Smoke, TheProgramShowsItsWindowUnderXvfb) {
  if (!HaveCommand("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  std::string shot = std::string(CORVANE_BINARY_DIR) + "/corvane-smoke.png";
  std::filesystem::remove(shot);
  int status = -1;
  std::string out = RunShell("env -u QT_QPA_PLATFORM CORVANE_AUTOTEST_SHOT=" + ShellQuote(shot) + " " + XvfbRun() +
                                 ShellQuote(CORVANE_GUI_PATH) + " 2>/dev/null",
                             &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(std::string("window: ") + kCaption + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("label: 0 x 0\n"), std::string::npos) << out;
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot;
  EXPECT_EQ(image.size(), QSize(410, 240));
}

TEST(Smoke, TheXServerKnowsTheWindowByItsCaption) {
  if (!HaveCommand("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  if (!HaveCommand("xwininfo")) GTEST_SKIP() << "xwininfo (x11-utils) is not installed";
  testing_support::TempDir dir;
  // Starts the program, waits for its first paint, asks the X server, then ends it.
  std::string script = dir.file("look.sh");
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "out=\"$1/out.txt\"\n"
        "CORVANE_AUTOTEST_SHOT=\"$1/shot.png\" CORVANE_AUTOTEST_HOLD=1 \"$2\" >\"$out\" 2>/dev/null &\n"
        "pid=$!\n"
        "i=0; while [ $i -lt 300 ] && ! grep -q '^window:' \"$out\"; do sleep 0.1; i=$((i+1)); done\n"
        "xwininfo -root -tree\n"
        "kill $pid; wait $pid 2>/dev/null; exit 0\n",
        f);
    std::fclose(f);
  }
  int status = -1;
  std::string out = RunShell("env -u QT_QPA_PLATFORM " + XvfbRun() + "sh " + ShellQuote(script) + " " +
                                 ShellQuote(dir.path().string()) + " " + ShellQuote(CORVANE_GUI_PATH) + " 2>/dev/null",
                             &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find(std::string("\"") + kCaption + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("410x240+191+156"), std::string::npos) << out;
}

namespace {

// A small picture that looks like a photograph: a sky, a sun, hills and some grain.
TBitmap* PhotoLikePicture(int Width, int Height) {
  auto* b = new TBitmap;
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(Width, Height);
  uint32_t grain = 12345;
  for (int y = 0; y < Height; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < Width; ++x) {
      double fx = double(x) / Width, fy = double(y) / Height;
      double ridge = 0.62 + 0.08 * std::sin(fx * 7.0) + 0.04 * std::sin(fx * 19.0 + 1.3);
      double r, g, bl;
      if (fy < ridge) {
        r = 90 + 120 * fy, g = 140 + 90 * fy, bl = 230 - 30 * fy;
        double dx = fx - 0.75, dy = fy - 0.25, d = std::sqrt(dx * dx * 2.5 + dy * dy);
        if (d < 0.09) r = 255, g = 236, bl = 170;
        else if (d < 0.2) r += (255 - r) * (0.2 - d) * 4, g += (230 - g) * (0.2 - d) * 4;
      } else {
        double depth = (fy - ridge) / (1 - ridge);
        r = 60 + 50 * depth, g = 120 - 40 * depth + 20 * std::sin(fx * 40), bl = 50 + 20 * depth;
      }
      grain = grain * 1103515245 + 12345;
      int n = int((grain >> 16) % 13) - 6;
      auto clip = [n](double v) { return uint8_t(std::clamp(int(v) + n, 0, 255)); };
      row[3 * x] = clip(bl), row[3 * x + 1] = clip(g), row[3 * x + 2] = clip(r);
    }
  }
  return b;
}

}  // namespace

// The window showing a picture, as a user sees it; the screenshots of the window
// and of the About box are left in the build folder for a look.
TEST(Smoke, TheWindowShowsAPictureUnderXvfb) {
  if (!HaveCommand("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  testing_support::TempDir dir;
  std::unique_ptr<TBitmap> photo(PhotoLikePicture(360, 180));
  std::string picture = dir.file("landscape.bmp");
  photo->SaveToFile(picture);
  std::string shot = std::string(CORVANE_BINARY_DIR) + "/corvane-window.png";
  std::string about = std::string(CORVANE_BINARY_DIR) + "/corvane-about.png";
  std::filesystem::remove(shot);
  std::filesystem::remove(about);
  int status = -1;
  std::string out = RunShell("env -u QT_QPA_PLATFORM CORVANE_AUTOTEST_SHOT=" + ShellQuote(shot) +
                                 " CORVANE_AUTOTEST_ABOUT_SHOT=" + ShellQuote(about) + " " + XvfbRun() +
                                 ShellQuote(CORVANE_GUI_PATH) + " " + ShellQuote(picture) + " 2>/dev/null",
                             &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("label: 360 x 180\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("box:"), std::string::npos) << out;
  QImage window(QString::fromStdString(shot));
  ASSERT_FALSE(window.isNull()) << "no screenshot at " << shot;
  EXPECT_EQ(window.size(), QSize(410, 240));
  // The picture's first rows at 16, 16 of the area under the menu bar.
  auto rowShown = [&](int Top, int Row) {
    for (int x = 0; x < 300; ++x) {
      TColor c = photo->Canvas().Pixel(x, Row);
      if (window.pixel(16 + x, Top + Row) != qRgb(GetRValue(c), GetGValue(c), GetBValue(c))) return false;
    }
    return true;
  };
  int top = -1;
  for (int t = 16; t < 80 && top < 0; ++t)
    if (rowShown(t, 0) && rowShown(t, 1) && rowShown(t, 100)) top = t;
  EXPECT_GE(top, 16) << "the picture is not shown from its top-left corner";
  QImage box(QString::fromStdString(about));
  ASSERT_FALSE(box.isNull()) << "no screenshot at " << about;
  EXPECT_EQ(box.size(), QSize(450, 288));
}
