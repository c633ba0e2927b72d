// Loading off the window's thread: the progress bar of a long load and not of a
// short one, the window answering meanwhile, one load at a time, and closing the
// window during a load.
#include <QElapsedTimer>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/imageview.h"
#include "app/pictureload.h"
#include "app_testing.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"

using namespace app_testing;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// The reader's side of a test: where it stops and whether it tells its rows.
struct TGate {
  std::mutex Lock;
  std::condition_variable Changed;
  int HoldAtRow = -1;  // stop after reporting this many rows; -1 never
  bool Released = false;
  bool Holding = false;
  bool ReportRows = true;
  bool FailAfterHold = false;

  void Reset() {
    std::lock_guard<std::mutex> hold(Lock);
    HoldAtRow = -1, Released = false, Holding = false, ReportRows = true, FailAfterHold = false;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(Lock);
    Released = true;
    Changed.notify_all();
  }
  bool IsHolding() {
    std::lock_guard<std::mutex> hold(Lock);
    return Holding;
  }
};
TGate Gate;

// The test picture format read by a reader that reports each row, and that can be
// held at a row until the test lets it go (at most 20 s, so nothing hangs).
class TSlowPicture : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TSlowPicture)
public:
  void LoadFromStream(TStream& Stream) override {
    uint8_t header[8];
    if (Stream.Read(header, 8) != 8) throw Exception("Invalid TST file.");
    int w = header[4] | header[5] << 8, h = header[6] | header[7] << 8;
    SetPixelFormat(TPixelFormat::pf24bit);
    SetSize(w, h);
    if (Gate.ReportRows) Progress(TProgressStage::psStarting, 0);
    for (int y = 0; y < h; ++y) {
      Stream.ReadBuffer(ScanLine(y), 3 * int64_t(w));
      if (Gate.ReportRows) Progress(TProgressStage::psRunning, y + 1);
      if (y + 1 == Gate.HoldAtRow) {
        std::unique_lock<std::mutex> hold(Gate.Lock);
        Gate.Holding = true;
        Gate.Changed.wait_for(hold, std::chrono::seconds(20), [] { return Gate.Released; });
        Gate.Holding = false;
        if (Gate.FailAfterHold) throw Exception("Lecture interrompue");
      }
    }
    if (Gate.ReportRows) Progress(TProgressStage::psEnding, h);
  }
};
CORVANE_GRAPHIC_CLASS(TSlowPicture, TBitmap)

class LoadTest : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!GetFileFormats().FindExt("slow")) GetFileFormats().Add("slow", "Lentes", TSlowPicture::StaticClass());
    Gate.Reset();
    Form->LoadProgress()->installEventFilter(&Shows);
  }
  void TearDown() override {
    Gate.Release();
    AppTest::TearDown();
    GetFileFormats().Remove(TSlowPicture::StaticClass());
  }
  std::string Picture(const std::string& Name, int Width, int Height, uint32_t Seed = 1) {
    std::string path = Dir.file(Name);
    WriteFileBytes(path, MakeTestPicture(Width, Height, Seed));
    return path;
  }
  // Runs Step every 20 ms inside the load's wait until it returns true (or 15 s
  // pass), then opens Name; true when Step finished.
  bool OpenWhile(const std::string& Name, std::function<bool()> Step) {
    bool finished = false;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (finished) return;
      if (clock.elapsed() > 15000) {
        poll.stop();
        Gate.Release();
        return;
      }
      if (Step()) finished = true, poll.stop();
    });
    poll.start();
    Guarded([&] { Form->chargeimage(Name); });
    poll.stop();
    return finished;
  }

  // Counts the times the bar is shown.
  struct TShowCounter : QObject {
    int Count = 0;
    bool eventFilter(QObject*, QEvent* Event) override {
      if (Event->type() == QEvent::Show) ++Count;
      return false;
    }
  } Shows;
  TempDir Dir;
};

}  // namespace

TEST_F(LoadTest, AQuickLoadShowsNoBar) {
  Form->show();
  Form->chargeimage(Picture("quick.tst", 40, 30));
  EXPECT_EQ(Form->Label3->Caption(), "40 x 30");
  Form->chargeimage(Picture("quick.slow", 50, 20));
  EXPECT_EQ(Form->Label3->Caption(), "50 x 20");
  QApplication::processEvents();
  EXPECT_EQ(Shows.Count, 0);
  EXPECT_FALSE(Form->LoadProgress()->isVisible());
  EXPECT_FALSE(Form->Loading());
  EXPECT_TRUE(Boxes.empty());
}

// A long load: the bar after half a second with the rows read, the window
// painting and refusing a second load meanwhile, then the picture or the error.
TEST_F(LoadTest, ALongLoadShowsItsRowsUntilThePictureIsShown) {
  struct Case {
    bool ReportRows, Fails;
    int Maximum, Value;  // the bar while the reader is held
  };
  const Case cases[] = {{true, false, 20, 5}, {false, false, 1, 0}, {true, true, 20, 5}};
  std::string old = Picture("old.tst", 7, 9);
  std::string other = Picture("other.tst", 3, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ReportRows ? "rows told" : "rows not told") + (c.Fails ? ", failing" : ""));
    Form->show();
    Form->chargeimage(old);
    ASSERT_EQ(Form->Label3->Caption(), "7 x 9");
    const TGraphic* kept = Form->Image1.Picture().Graphic();
    Gate.Reset();
    Gate.ReportRows = c.ReportRows, Gate.HoldAtRow = 5, Gate.FailAfterHold = c.Fails;
    Boxes.clear();
    Shows.Count = 0;
    std::vector<int> values;
    auto record = QObject::connect(Form->LoadProgress(), &QProgressBar::valueChanged,
                                   [&](int Value) { values.push_back(Value); });
    QElapsedTimer clock;
    clock.start();
    int painted = 0;
    Form->Image1View()->OnPainted = [&](uint64_t) { ++painted; };
    qint64 shownAfter = -1;
    bool opened = OpenWhile(Picture("long.slow", 20, 20), [&] {
      if (!Gate.IsHolding() || !Form->LoadProgress()->isVisible()) return false;
      shownAfter = clock.elapsed();
      EXPECT_TRUE(Form->Loading());
      EXPECT_EQ(Form->LoadProgress()->minimum(), 0);
      EXPECT_EQ(Form->LoadProgress()->maximum(), c.Maximum);
      EXPECT_EQ(Form->LoadProgress()->value(), c.Value);
      // The window paints and takes no second picture, by menu or by drop.
      Form->Image1View()->repaint();
      EXPECT_GT(painted, 0);
      size_t dialogs = Dialogs.size();
      Form->Ouvrir1->Action->trigger();
      EXPECT_EQ(Dialogs.size(), dialogs);
      TDropHandle drop{{other}, false};
      TWMDropFiles msg;
      msg.Drop = &drop;
      Form->WMDropFiles(msg);
      EXPECT_FALSE(drop.Finished);
      Form->chargeimage(other);
      EXPECT_EQ(Form->Image1.Picture().Graphic(), kept);
      EXPECT_EQ(Form->Label3->Caption(), "7 x 9");
      Gate.Release();
      return true;
    });
    QObject::disconnect(record);
    Form->Image1View()->OnPainted = nullptr;
    ASSERT_TRUE(opened) << "the bar never showed";
    EXPECT_GE(shownAfter, TMainForm::ProgressDelayMs * 9 / 10);
    EXPECT_EQ(Shows.Count, 1);
    EXPECT_FALSE(Form->LoadProgress()->isVisible());
    EXPECT_FALSE(Form->Loading());
    EXPECT_EQ(Screen->Cursor(), crDefault);
    if (c.Fails) {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Text, "Lecture interrompue.");
      EXPECT_EQ(Form->Image1.Picture().Graphic(), kept);
      EXPECT_EQ(Form->Label3->Caption(), "7 x 9");
    } else {
      EXPECT_TRUE(Boxes.empty());
      EXPECT_EQ(Form->Label3->Caption(), "20 x 20");
      EXPECT_EQ(Form->Image1.Picture().Bitmap().Canvas().Pixel(19, 19), TestPictureColor(19, 19));
      // The rows went up to the end before the bar went.
      ASSERT_FALSE(values.empty());
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
      EXPECT_EQ(values.back(), c.Maximum);
    }
  }
}

// Escape during a load closes the window at once; the picture still loading is
// dropped when its reader ends, and the window can load again afterwards.
TEST_F(LoadTest, ClosingTheWindowDuringALoadDropsThePicture) {
  Form->show();
  Form->chargeimage(Picture("old.tst", 7, 9));
  const TGraphic* kept = Form->Image1.Picture().Graphic();
  Gate.HoldAtRow = 3;
  bool closed = OpenWhile(Picture("long.slow", 20, 20), [&] {
    if (!Gate.IsHolding()) return false;
    SendKey(Form.get(), Qt::Key_Escape, QString(QChar(27)));
    return true;
  });
  ASSERT_TRUE(closed);
  // Back at once, while the reader still waits.
  EXPECT_FALSE(Form->isVisible());
  EXPECT_TRUE(Gate.IsHolding());
  EXPECT_TRUE(Form->Loading());
  EXPECT_FALSE(Form->LoadProgress()->isVisible());
  EXPECT_EQ(Form->Image1.Picture().Graphic(), kept);
  EXPECT_EQ(Screen->Cursor(), crDefault);
  Gate.Release();
  QElapsedTimer clock;
  clock.start();
  while (Form->Loading() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(Form->Loading());
  EXPECT_EQ(Form->Image1.Picture().Graphic(), kept);
  EXPECT_EQ(Form->Label3->Caption(), "7 x 9");
  EXPECT_TRUE(Boxes.empty());

  Form->show();
  Form->chargeimage(Picture("next.tst", 4, 5));
  EXPECT_EQ(Form->Label3->Caption(), "4 x 5");
}

// The window going while its reader still runs waits for the reader.
TEST_F(LoadTest, AWindowDestroyedDuringALoadWaitsForItsReader) {
  Form->show();
  Gate.HoldAtRow = 2;
  ASSERT_TRUE(OpenWhile(Picture("long.slow", 20, 20), [&] {
    if (!Gate.IsHolding()) return false;
    Form->Close();
    return true;
  }));
  ASSERT_TRUE(Form->Loading());
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Gate.Release();
  });
  Form.reset();
  later.join();
  EXPECT_FALSE(Gate.IsHolding());
  EXPECT_TRUE(Boxes.empty());
}

// The load outside the window: the rows told by the reader, in order, to the height.
TEST(PictureLoad, TheReaderReportsRowsInOrderToTheHeight) {
  TestApplication();
  Gate.Reset();
  if (!GetFileFormats().FindExt("slow")) GetFileFormats().Add("slow", "Lentes", TSlowPicture::StaticClass());
  TempDir dir;
  std::string path = dir.file("p.slow");
  WriteFileBytes(path, MakeTestPicture(6, 33));
  std::vector<std::pair<int, int>> reports;
  auto graphic = LoadPictureFile(
      path, [&](TGraphic::TProgressStage, int RowsDone, int Rows) { reports.emplace_back(RowsDone, Rows); });
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->Height(), 33);
  EXPECT_FALSE(graphic->OnProgress);
  ASSERT_EQ(reports.size(), 35u);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, 33);
    if (i > 0) { EXPECT_GE(reports[i].first, reports[i - 1].first); }
  }
  EXPECT_EQ(reports.back().first, 33);
  // The errors of the usual load.
  EXPECT_EQ(testing_support::Failure([&] { LoadPictureFile(dir.file("p.zzz"), nullptr); }),
            "Extension de fichier graphique inconnue (.zzz)");
  GetFileFormats().Remove(TSlowPicture::StaticClass());
}

// The real program closed during a load: Escape comes first thing in the load's
// wait, long before a picture of 100 MB is read; the process ends cleanly.
TEST(PictureLoad, TheProgramClosedDuringALoadEnds) {
  TempDir dir;
  const int side = 6000;
  const uint32_t bits = uint32_t(side) * side * 3;
  std::vector<uint8_t> header = {'B', 'M'};
  for (uint32_t v : {54 + bits, 0u, 54u, 40u, uint32_t(side), uint32_t(side)}) testing_support::PutU32LE(header, v);
  testing_support::PutU16LE(header, 1);
  testing_support::PutU16LE(header, 24);
  for (uint32_t v : {0u, bits, 2835u, 2835u, 0u, 0u}) testing_support::PutU32LE(header, v);
  std::string picture = dir.file("large.bmp");
  WriteFileBytes(picture, header);
  std::filesystem::resize_file(picture, 54 + uint64_t(bits));
  int status = -1;
  std::string out = RunShell("timeout 60 env QT_QPA_PLATFORM=offscreen CORVANE_AUTOTEST_OPEN=" + ShellQuote(picture) +
                                 " CORVANE_AUTOTEST_ESCAPE_MS=0 " + ShellQuote(CORVANE_GUI_PATH) + " 2>/dev/null",
                             &status);
  EXPECT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("open-abandoned\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("box:"), std::string::npos) << out;
}
