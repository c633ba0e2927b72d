// The real program under a virtual X display: its window appears with its caption
// and paints.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_testing.h"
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
