// Opening a picture: through the open dialog or a drop, and every way it fails.
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <filesystem>

#include "app/imageview.h"
#include "app_testing.h"
#include "platform/picture.h"
#include "support/testing.h"

using namespace app_testing;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

class OpenTest : public AppTest {
protected:
  // Opens through the dialog as the user would, typing Name.
  void OpenThroughDialog(const std::string& Name) {
    Answer = [Name](TFileDialog& d) {
      d.FileName = Name;
      return true;
    };
    Form->Ouvrir1->Action->trigger();
    Answer = nullptr;
  }
  std::string Picture(const std::string& Name, int Width, int Height, uint32_t Seed = 1) {
    std::string path = Dir.file(Name);
    WriteFileBytes(path, MakeTestPicture(Width, Height, Seed));
    return path;
  }
  // True when the window took the drag's entry.
  bool Drop(const QList<QUrl>& Urls) {
    QMimeData mime;
    mime.setUrls(Urls);
    // Qt gives the drop to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &enter);
    bool entered = enter.isAccepted();
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &drop);
    QApplication::processEvents();
    return entered;
  }
  TempDir Dir;
};

}  // namespace

TEST_F(OpenTest, OpeningSizesTheControlAndTheLabelAndTheScrollRange) {
  Form->show();
  std::string wide = Picture("wide.tst", 640, 480);
  OpenThroughDialog(wide);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Text;
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Kind, TFileDialog::TKind::Open);
  EXPECT_EQ(Dialogs[0].Title, "Open File");
  EXPECT_EQ(Dialogs[0].FilterIndex, 1);
  EXPECT_EQ(Dialogs[0].Filter, Form->OPD->Filter);
  EXPECT_EQ(Form->Label3->Caption(), "640 x 480");
  EXPECT_EQ(Form->Label3->size(), Form->Label3->sizeHint());
  EXPECT_EQ(Form->Image1.Width, 640);
  EXPECT_EQ(Form->Image1.Height, 480);
  EXPECT_EQ(Form->Image1View()->geometry(), QRect(16, 16, 640, 480));
  EXPECT_EQ(Form->Client()->size(), QSize(656, 496));
  QApplication::processEvents();
  EXPECT_GT(Form->ScrollBox()->horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(Form->ScrollBox()->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(TTestPicture::LastLoadCursor, crHourGlass);
  EXPECT_TRUE(TTestPicture::LastLoadWaitCursor);
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // A smaller picture shrinks it again; the extension's case does not matter.
  std::string upper = Picture("SMALL.TST", 3, 2, 5);
  OpenThroughDialog(upper);
  EXPECT_EQ(Form->Label3->Caption(), "3 x 2");
  EXPECT_EQ(Form->Image1View()->geometry(), QRect(16, 16, 3, 2));
  EXPECT_EQ(Form->Image1.Picture().Bitmap().Canvas().Pixel(2, 1), TestPictureColor(2, 1, 5));
  // The dialog offers the last name and filter again.
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[1].FileName, wide);
  EXPECT_EQ(Form->OPD->FileName, upper);
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(OpenTest, FailuresShowTheirMessageAndKeepThePictureAndLabel) {
  OpenThroughDialog(Picture("first.tst", 7, 9));
  ASSERT_EQ(Form->Label3->Caption(), "7 x 9");
  const TGraphic* kept = Form->Image1.Picture().Graphic();
  ASSERT_NE(kept, nullptr);

  std::string broken = Dir.file("broken.tst");
  WriteFileBytes(broken, {'T', 'S', 'T', '0', 1, 0, 1, 0, 0, 0, 0});
  std::string truncated = Dir.file("short.tst");
  std::vector<uint8_t> bytes = MakeTestPicture(4, 4);
  bytes.resize(bytes.size() - 1);
  WriteFileBytes(truncated, bytes);
  std::string missing = Dir.file("missing.tst");
  std::string folderWithDot = Dir.file("a.b");
  std::filesystem::create_directory(folderWithDot);

  const std::pair<std::string, std::string> cases[] = {
      {missing, "Impossible d'ouvrir le fichier " + missing + "."},
      {Dir.file("picture.qqq"), "Extension de fichier graphique inconnue (.qqq)"},
      {Dir.file("Picture.QqQ"), "Extension de fichier graphique inconnue (.QqQ)"},
      {folderWithDot + "/noextension", "Extension de fichier graphique inconnue (.)"},
      {broken, "Invalid TST file."},
      {truncated, "Erreur de lecture du flux."},
  };
  for (const auto& [name, message] : cases) {
    Boxes.clear();
    OpenThroughDialog(name);
    ASSERT_EQ(Boxes.size(), 1u) << name;
    EXPECT_EQ(Boxes[0].Text, message);
    EXPECT_EQ(Boxes[0].Caption, "Corvane");
    EXPECT_EQ(Boxes[0].Flags, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_EQ(Form->Image1.Picture().Graphic(), kept) << name;
    EXPECT_EQ(Form->Label3->Caption(), "7 x 9") << name;
    EXPECT_EQ(Form->Image1View()->geometry(), QRect(16, 16, 7, 9)) << name;
    EXPECT_EQ(Screen->Cursor(), crDefault) << name;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << name;
  }
  // The reader ran under the hourglass even when it failed.
  EXPECT_EQ(TTestPicture::LastLoadCursor, crHourGlass);
}

TEST_F(OpenTest, CancellingTheOpenDialogChangesNothing) {
  OpenThroughDialog(Picture("p.tst", 5, 6));
  const TGraphic* kept = Form->Image1.Picture().Graphic();
  Form->Ouvrir1->Action->trigger();  // cancelled
  EXPECT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Form->Image1.Picture().Graphic(), kept);
  EXPECT_EQ(Form->Label3->Caption(), "5 x 6");
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Screen->Cursor(), crDefault);

  // Before any picture, too.
  TMainForm fresh;
  fresh.Ouvrir1->Action->trigger();
  EXPECT_EQ(fresh.Image1.Picture().Graphic(), nullptr);
  EXPECT_EQ(fresh.Label3->Caption(), "0 x 0");
}

TEST_F(OpenTest, ADropOpensTheFirstLocalFileOnly) {
  Form->show();
  std::string first = Picture("one.tst", 11, 12);
  std::string second = Picture("two.tst", 21, 22);
  std::string third = Picture("three.tst", 31, 32);
  EXPECT_TRUE(Drop({QUrl("https://example.invalid/remote.tst"), QUrl::fromLocalFile(FileNameToQt(first)),
                    QUrl::fromLocalFile(FileNameToQt(second)), QUrl::fromLocalFile(FileNameToQt(third))}));
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Form->Label3->Caption(), "11 x 12");

  // Nothing local: the drop is refused.
  EXPECT_FALSE(Drop({QUrl("https://example.invalid/remote.tst")}));
  EXPECT_EQ(Form->Label3->Caption(), "11 x 12");

  // The message itself: finished with result 0 after a load; not finished, result
  // untouched when the load fails; nothing at all for an empty drop.
  TDropHandle three{{second, third, first}, false};
  TWMDropFiles msg;
  msg.Drop = &three;
  Form->WMDropFiles(msg);
  EXPECT_EQ(Form->Label3->Caption(), "21 x 22");
  EXPECT_TRUE(three.Finished);
  EXPECT_EQ(msg.Result, 0);

  TDropHandle bad{{Dir.file("gone.tst"), first}, false};
  TWMDropFiles failing;
  failing.Drop = &bad;
  EXPECT_FALSE(Guarded([&] { Form->WMDropFiles(failing); }));
  EXPECT_FALSE(bad.Finished);
  EXPECT_EQ(failing.Result, -1);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Impossible d'ouvrir le fichier " + Dir.file("gone.tst") + ".");
  EXPECT_EQ(Form->Label3->Caption(), "21 x 22");

  TDropHandle none;
  TWMDropFiles empty;
  empty.Drop = &none;
  Form->WMDropFiles(empty);
  EXPECT_FALSE(none.Finished);
  EXPECT_EQ(empty.Result, -1);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(OpenTest, ADroppedFileWithAVeryLongPathOpens) {
  std::filesystem::path deep = Dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(60, char('a' + i));
  std::filesystem::create_directories(deep);
  std::string path = (deep / "picture.tst").string();
  ASSERT_GT(path.size(), 360u);
  WriteFileBytes(path, MakeTestPicture(2, 3));
  Form->show();
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(FileNameToQt(path))}));
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Form->Label3->Caption(), "2 x 3");
}

// The size label is laid out after the picture: the first picture's label must not
// be cut at the picture's right edge. A narrow picture with a long caption shows it
// whatever the font.
TEST_F(OpenTest, TheSizeLabelShowsWholeAfterTheFirstPicture) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(61, 37);
  std::string bmp = Dir.file("first.bmp");
  bitmap.SaveToFile(bmp);
  const std::pair<std::string, const char*> cases[] = {{bmp, "61 x 37"}, {Picture("tall.tst", 1, 10000), "1 x 10000"}};
  for (const auto& [name, caption] : cases) {
    TMainForm form;
    form.show();
    form.chargeimage(name);
    QApplication::processEvents();
    TLabel* label = form.Label3;
    EXPECT_EQ(label->Caption(), caption);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_TRUE(form.Client()->rect().contains(label->geometry()))
        << caption << ": label to " << label->geometry().right() << ", client " << form.Client()->width();
    EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << caption;
  }
}

// A new picture is shown from its top-left corner, whatever the last one was
// scrolled to; a failed open leaves the view where it was.
TEST_F(OpenTest, ANewPictureIsShownFromItsTopLeftCorner) {
  Form->show();
  QScrollBar* h = Form->ScrollBox()->horizontalScrollBar();
  QScrollBar* v = Form->ScrollBox()->verticalScrollBar();
  OpenThroughDialog(Picture("big.tst", 900, 700));
  QApplication::processEvents();
  ASSERT_GT(h->maximum(), 0);
  ASSERT_GT(v->maximum(), 0);
  h->setValue(h->maximum());
  v->setValue(v->maximum());
  OpenThroughDialog(Dir.file("missing.tst"));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(h->value(), h->maximum());
  EXPECT_EQ(v->value(), v->maximum());

  OpenThroughDialog(Picture("other.tst", 800, 600, 3));
  QApplication::processEvents();
  EXPECT_EQ(h->value(), 0);
  EXPECT_EQ(v->value(), 0);
  // The label and the picture's first rows are in sight.
  QRect seen = Form->ScrollBox()->viewport()->rect();
  QPoint label = Form->Label3->mapTo(Form->ScrollBox()->viewport(), QPoint(0, 0));
  EXPECT_TRUE(seen.contains(QRect(label, Form->Label3->size())));
  EXPECT_TRUE(seen.contains(Form->Image1View()->mapTo(Form->ScrollBox()->viewport(), QPoint(0, 0))));
}
