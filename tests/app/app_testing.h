#pragma once
// The application tests' fixture: one Qt application per program, the main window
// and About box made fresh for each test, message boxes and file dialogs answered
// by the test, and a tiny picture format ("tst") that records the cursor it was
// loaded under.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/forms.h"
#include "app/fpfichim32.h"
#include "app/uaprofi.h"
#include "platform/graphics.h"

namespace app_testing {

TApplication& TestApplication();

// "TST1", width and height as 16-bit little-endian numbers, then 24-bit rows of
// blue, green, red without padding. Anything else: "Invalid TST file."
class TTestPicture : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TTestPicture)
public:
  void LoadFromStream(TStream& Stream) override;
  static TCursor LastLoadCursor;
  static bool LastLoadWaitCursor;
};
std::vector<uint8_t> MakeTestPicture(int Width, int Height, uint32_t Seed = 1);
// The colour MakeTestPicture gives pixel X, Y.
TColor TestPictureColor(int X, int Y, uint32_t Seed = 1);

struct TShownBox {
  std::string Text;
  std::string Caption;
  unsigned Flags;
};

struct TDialogRun {
  TFileDialog::TKind Kind;
  std::string Filter, Title, FileName;
  int FilterIndex;
};

void SendKey(QWidget* Target, int Key, const QString& Text = QString());

// A word quoted for sh.
std::string ShellQuote(const std::string& Word);
// Runs Command through sh; its standard output, with the wait status in Status.
std::string RunShell(const std::string& Command, int* Status);
// Runs this test program again with Environment (sh assignments) for the tests of
// Filter; true when they ran and passed. Output holds what it printed.
bool RunTestsInChild(const std::string& Environment, const std::string& Filter, std::string* Output);

class AppTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Each test answers the file dialogs here; by default the user cancels.
  std::function<bool(TFileDialog&)> Answer;
  std::vector<TShownBox> Boxes;
  std::vector<TDialogRun> Dialogs;
  std::unique_ptr<TMainForm> Form;
  std::unique_ptr<TAboutBox> About;
};

}  // namespace app_testing
