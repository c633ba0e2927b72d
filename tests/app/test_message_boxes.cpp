// The real message boxes: the top-level handler's error box and the platform's
// message dialog, answered by clicking their buttons.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <thread>

#include "app/imageview.h"
#include "app_testing.h"
#include "platform/exceptions.h"
#include "platform/gdi.h"
#include "support/testing.h"

using namespace app_testing;

namespace {

// What AnswerNextBox read from a box before answering it. The caller owns it and must keep it
// alive until the box has been answered.
struct TSeenBox {
  std::string Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  std::vector<std::string> Buttons;
};

// Looks at the modal box once it is up, then clicks the button captioned Click.
void AnswerNextBox(TSeenBox& Seen, const std::string& Click) {
  // The callback waits for an event loop, and the modal box runs one, so this must be called
  // before the call that blocks on the box. Click is copied because the caller's temporary string
  // is gone by then; Seen is a reference so the caller gets the results.
  QTimer::singleShot(0, qApp, [&Seen, Click] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      ADD_FAILURE() << "no message box";
      return;
    }
    Seen.Title = StdStr(box->windowTitle());
    Seen.Text = StdStr(box->text());
    Seen.Icon = box->icon();
    QAbstractButton* target = nullptr;
    // The loop goes on after a match, so Buttons holds the full list in order before the click
    // ends the box.
    for (QAbstractButton* b : box->buttons()) {
      Seen.Buttons.push_back(StdStr(b->text()));
      if (StdStr(b->text()) == Click) target = b;
    }
    // Without a matching button the box is still closed, otherwise the blocked caller would never
    // return.
    if (target) target->click();
    else box->close();
  });
}

}  // namespace

TEST(MessageBoxes, TheErrorBoxHasTheTitleTheErrorIconAndOK) {
  TestApplication();
  // With the handler removed, the error goes to a real QMessageBox, which the timer callback can
  // find as the active modal widget.
  SetMessageBoxHandler(nullptr);
  TSeenBox seen;
  AnswerNextBox(seen, "OK");
  EXPECT_FALSE(Guarded([] { throw EInvalidGraphic("Image trop grande (70000 x 70000)"); }));
  EXPECT_EQ(seen.Title, "Corvane");
  // A text ending in a bracket is shown as it stands, unlike one ending in a letter, which gains a
  // full stop.
  EXPECT_EQ(seen.Text, "Image trop grande (70000 x 70000)");
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(seen.Buttons, std::vector<std::string>({"OK"}));
}

TEST(MessageBoxes, TheMessageDialogHasTheKindsCaptionAndItsButtons) {
  TestApplication();
  const std::string question = "Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?";
  TSeenBox seen;
  AnswerNextBox(seen, "Annuler");
  EXPECT_EQ(MessageDlg(question, TMsgDlgType::mtWarning, mbOK | mbCancel), mrCancel);
  EXPECT_EQ(seen.Title, "Avertissement");
  EXPECT_EQ(seen.Text, question);
  EXPECT_EQ(seen.Icon, QMessageBox::Warning);
  EXPECT_EQ(seen.Buttons, std::vector<std::string>({"OK", "Annuler"}));

  TSeenBox again;
  AnswerNextBox(again, "OK");
  EXPECT_EQ(MessageDlg(question, TMsgDlgType::mtWarning, mbOK | mbCancel), mrOk);

  // Closed without a button: the Cancel answer.
  TSeenBox closed;
  AnswerNextBox(closed, "");
  EXPECT_EQ(MessageDlg(question, TMsgDlgType::mtWarning, mbOK | mbCancel), mrCancel);
}

TEST_F(AppTest, AFailingPaintIsShownOnceAndTheWindowGoesOn) {
  testing_support::TempDir dir;
  // A plain WMF of 10 x 10: header, window extent, end.
  std::vector<uint8_t> wmf = {1, 0, 9, 0, 0, 3,    17,   0,  0, 0,  0, 0, 5, 0, 0, 0, 0,
                              0, 5, 0, 0, 0, 0x0C, 0x02, 10, 0, 10, 0, 3, 0, 0, 0, 0, 0};
  // The 34 bytes are 17 words, as the header's size field says: 18 bytes of header, 10 for the
  // window extent record, 6 for the end record.
  testing_support::WriteFileBytes(dir.file("m.wmf"), wmf);
  auto saved = TImageView::MetafilePainter;
  int calls = 0;
  TImageView::MetafilePainter = [&](QPainter&, const TMetafile&, const QRect&) {
    ++calls;
    throw Exception("Dessin impossible");
  };
  Form->show();
  Form->chargeimage(dir.file("m.wmf"));
  ASSERT_EQ(Form->Label3->Caption(), "10 x 10");
  for (int i = 0; i < 3; ++i) {
    Form->Image1View()->repaint();
    QApplication::processEvents();
  }
  TImageView::MetafilePainter = saved;
  // Three forced repaints still make one call: after the first failure the painter is not tried
  // again for this picture, which keeps a box from appearing at each paint.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Dessin impossible.");
  EXPECT_EQ(Boxes[0].Caption, "Corvane");
  EXPECT_TRUE(Form->isVisible());
}

// A reader on the loading thread that asks a question: the box is shown by the
// window's thread and the answer goes back to the reader.
TEST(MessageBoxes, AQuestionFromAnotherThreadIsAskedOnTheWindowsThread) {
  TestApplication();
  const std::string question = "Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?";
  // -1 stands for "not answered yet". It is atomic because the reader thread writes it while this
  // thread polls it.
  std::atomic<int> answer{-1};
  std::thread reader([&] { answer = MessageDlg(question, TMsgDlgType::mtWarning, mbOK | mbCancel); });
  TSeenBox seen;
  bool onWindowThread = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Stopped before the click, so that no later tick handles the same box again.
    poll.stop();
    onWindowThread = box->thread() == qApp->thread();
    seen.Text = StdStr(box->text());
    for (QAbstractButton* b : box->buttons())
      if (StdStr(b->text()) == "OK") b->click();
  });
  poll.start(10);
  QElapsedTimer clock;
  // This thread has to keep processing events while the reader waits: joining at once would leave
  // the question unasked and both threads stuck. The limit of 10 s bounds the wait.
  clock.start();
  while (answer == -1 && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  poll.stop();
  if (answer == -1) {
    // After a timeout an open box is closed, so that the reader gets an answer and the join below
    // can return.
    if (auto* box = QApplication::activeModalWidget()) box->close();
  }
  reader.join();
  EXPECT_EQ(answer, mrOk);
  EXPECT_TRUE(onWindowThread);
  EXPECT_EQ(seen.Text, question);
}
