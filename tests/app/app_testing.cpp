/*
 * Supports the application tests with a shared Qt application, a small picture format, key events,
 * and helpers that run shell commands or this test program again. The fixture registers the
 * format, installs handlers that record each message box and file dialog, and then builds the
 * windows. MakeTestPicture and TTestPicture agree on one byte layout, so a test can compare loaded
 * pixels with TestPictureColor.
 */
#include "app_testing.h"

#include <QCursor>
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>

#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"

namespace app_testing {

TApplication& TestApplication() {
  // Static because Qt refers to argc and argv for as long as the application object lives.
  static int argc = 1;
  static char name[] = "corvane";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: Qt does not like being torn down by static
  // destructors.
  static TApplication* app = new TApplication(argc, argv);
  return *app;
}

CORVANE_GRAPHIC_CLASS(TTestPicture, TBitmap)
TCursor TTestPicture::LastLoadCursor = crDefault;
bool TTestPicture::LastLoadWaitCursor = false;

void TTestPicture::LoadFromStream(TStream& Stream) {
  // Recorded before the header is checked, so a load that fails still shows which cursor was
  // active.
  LastLoadCursor = Screen->Cursor();
  const QCursor* c = QGuiApplication::overrideCursor();
  LastLoadWaitCursor = c && c->shape() == Qt::WaitCursor;
  uint8_t header[8];
  if (Stream.Read(header, 8) != 8 || std::string(reinterpret_cast<char*>(header), 4) != "TST1")
    throw Exception("Invalid TST file.");
  // The low byte comes first: bytes 0x2C 0x01 give 44 + 256 = 300.
  int w = header[4] | header[5] << 8, h = header[6] | header[7] << 8;
  SetPixelFormat(TPixelFormat::pf24bit);
  SetSize(w, h);
  for (int y = 0; y < h; ++y) Stream.ReadBuffer(ScanLine(y), 3 * int64_t(w));
}

TColor TestPictureColor(int X, int Y, uint32_t Seed) {
  // The casts keep each sum modulo 256. Pixel (1, 2) with seed 1 gives red 38, green 185 and blue
  // 3 * 13 + 7 = 46.
  return RGBColor(uint8_t(X * 37 + Seed), uint8_t(Y * 91 + Seed * 3), uint8_t((X ^ Y) * 13 + Seed * 7));
}

std::vector<uint8_t> MakeTestPicture(int Width, int Height, uint32_t Seed) {
  std::vector<uint8_t> v = {'T', 'S', 'T', '1'};
  testing_support::PutU16LE(v, uint16_t(Width));
  testing_support::PutU16LE(v, uint16_t(Height));
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      TColor c = TestPictureColor(x, y, Seed);
      // Blue goes first because LoadFromStream copies these rows straight into the 24-bit scan
      // lines.
      v.push_back(GetBValue(c)), v.push_back(GetGValue(c)), v.push_back(GetRValue(c));
    }
  return v;
}

void SendKey(QWidget* Target, int Key, const QString& Text) {
  QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(Target, &press);
  QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(Target, &release);
}

std::string ShellQuote(const std::string& Word) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : Word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string RunShell(const std::string& Command, int* Status) {
  std::string out;
  *Status = -1;
  // If popen fails, the result is empty and Status stays -1.
  FILE* p = popen(Command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *Status = pclose(p);
  return out;
}

bool RunTestsInChild(const std::string& Environment, const std::string& Filter, std::string* Output) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    *Output = "cannot find this test program: " + error.message();
    return false;
  }
  int status = -1;
  *Output = RunShell(
      "env " + Environment + " " + ShellQuote(self.string()) + " --gtest_filter=" + ShellQuote(Filter) + " 2>&1",
      &status);
  // The exit status alone is not enough, since a run with skipped tests can still end with 0; the
  // printed text is searched as well.
  return status == 0 && Output->find("[  PASSED  ]") != std::string::npos &&
         Output->find("[  FAILED  ]") == std::string::npos && Output->find("[  SKIPPED ]") == std::string::npos;
}

void AppTest::SetUp() {
  TestApplication();
  // The format list outlives each test, so the format is added only once.
  if (!GetFileFormats().FindExt("tst")) GetFileFormats().Add("tst", "Images de test", TTestPicture::StaticClass());
  SetMessageBoxHandler([this](const std::string& Text, const std::string& Caption, unsigned Flags) {
    Boxes.push_back({Text, Caption, Flags});
    return IDOK;
  });
  SetFileDialogHandler([this](TFileDialog& Dialog) {
    // Noted before Answer runs, so the entry shows the dialog as the application set it up,
    // without the test's changes.
    Dialogs.push_back({Dialog.Kind, Dialog.Filter, Dialog.Title, Dialog.FileName, Dialog.FilterIndex});
    return Answer ? Answer(Dialog) : false;
  });
  Form = std::make_unique<TMainForm>();
  About = std::make_unique<TAboutBox>();
}

void AppTest::TearDown() {
  // The windows go first, while the handlers that capture this fixture are still installed; the
  // handlers are then removed so that none refers to a destroyed test.
  About.reset();
  Form.reset();
  SetMessageBoxHandler(nullptr);
  SetFileDialogHandler(nullptr);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

}  // namespace app_testing
