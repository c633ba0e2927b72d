/*
 * Drives one scripted run of the main window from environment variables and prints its findings to
 * standard output. StartAutotestIfAsked fills a single static TAutotest and hooks the image view's
 * OnPainted. From there each step is started by a paint: the first one leads to OpenPicture or
 * straight to Finish, and the paint of the opened picture leads to Finish. Steps are queued with
 * zero-delay timers, so they run from the event loop after the paint callback has returned.
 */
#include "app/autotest.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fpfichim32.h"
#include "app/imageview.h"
#include "app/uaprofi.h"

namespace {

// Wall-clock time, not a steady clock, because T0Ms is measured from the epoch by whoever launched
// the process.
double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

struct TAutotest {
  TMainForm* Form = nullptr;
  std::string Shot, AboutShot, Open;
  double T0Ms = -1;
  int EscapeMs = -1;
  bool Hold = false;
  bool FirstPainted = false;
  bool Opening = false;
  // Generation whose paint is awaited after an open; 0 while none is, which also keeps later
  // repaints from finishing the run twice.
  uint64_t OpenedGeneration = 0;
  double ChosenMs = 0;

  void Finish(int Code) {
    if (!Shot.empty()) {
      QPixmap picture = Form->grab();
      if (!picture.save(QString::fromLocal8Bit(Shot.c_str()), "PNG")) std::printf("shot-failed: %s\n", Shot.c_str());
    }
    if (!AboutShot.empty() && AboutBox) {
      // Shown first, so its layout has given the labels their room.
      AboutBox->show();
      QCoreApplication::processEvents();
      QPixmap about = AboutBox->grab();
      AboutBox->hide();
      if (!about.save(QString::fromLocal8Bit(AboutShot.c_str()), "PNG"))
        std::printf("shot-failed: %s\n", AboutShot.c_str());
    }
    std::printf("window: %s\n", Form->Caption().c_str());
    std::printf("label: %s\n", Form->Label3->Caption().c_str());
    std::fflush(stdout);
    // The exit is queued so that it reaches a running event loop. Code is 0 for a normal end and 2
    // for a failed open; the timeout uses 3.
    if (!Hold) QTimer::singleShot(0, qApp, [Code] { QCoreApplication::exit(Code); });
  }

  void Painted(uint64_t Generation) {
    if (!FirstPainted) {
      FirstPainted = true;
      std::printf("window-painted\n");
      if (T0Ms >= 0) std::printf("first-paint-ms: %.1f\n", NowMs() - T0Ms);
      if (Open.empty()) {
        QTimer::singleShot(0, Form, [this] { Finish(0); });
        return;
      }
      QTimer::singleShot(0, Form, [this] { OpenPicture(); });
      return;
    }
    if (OpenedGeneration && Generation >= OpenedGeneration) {
      std::printf("picture-paint-ms: %.1f\n", NowMs() - ChosenMs);
      OpenedGeneration = 0;
      QTimer::singleShot(0, Form, [this] { Finish(0); });
    }
  }

  void OpenPicture() {
    ChosenMs = NowMs();
    if (EscapeMs >= 0) {
      QTimer::singleShot(EscapeMs, Form, [this] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
        QCoreApplication::sendEvent(Form, &press);
      });
    }
    // chargeimage can fail without throwing, so a generation that has not moved counts as a
    // failure too.
    uint64_t before = Form->Image1View()->Generation();
    bool ok = Guarded([this] { Form->chargeimage(Open); });
    uint64_t after = Form->Image1View()->Generation();
    if (ok && Form->Loading()) {
      // Closed during the load: the program is ending.
      std::printf("open-abandoned\n");
      std::fflush(stdout);
      return;
    }
    if (!ok || after == before) {
      std::printf("open-failed\n");
      Finish(2);
      return;
    }
    std::printf("load-ms: %.1f\n", NowMs() - ChosenMs);
    // Set before repaint(), which paints at once: Painted must already know which generation to
    // wait for.
    OpenedGeneration = after;
    Form->Image1View()->repaint();
  }
};

}  // namespace

bool StartAutotestIfAsked(TMainForm& Form, const std::string& StartFile) {
  const char* shot = std::getenv("CORVANE_AUTOTEST_SHOT");
  const char* open = std::getenv("CORVANE_AUTOTEST_OPEN");
  if (!shot && !open) return false;
  static TAutotest test;
  test.Form = &Form;
  test.Shot = shot ? shot : "";
  if (const char* about = std::getenv("CORVANE_AUTOTEST_ABOUT_SHOT")) test.AboutShot = about;
  test.Open = open ? open : StartFile;
  SetMessageBoxHandler([](const std::string& Text, const std::string&, unsigned) {
    std::printf("box: %s\n", Text.c_str());
    std::fflush(stdout);
    return IDOK;
  });
  test.Hold = std::getenv("CORVANE_AUTOTEST_HOLD") != nullptr;
  // Nanoseconds to milliseconds: 2500000 becomes 2.5. Without the variable T0Ms stays -1 and no
  // first-paint figure is printed.
  if (const char* t0 = std::getenv("CORVANE_AUTOTEST_T0")) test.T0Ms = std::strtod(t0, nullptr) / 1e6;
  if (const char* escape = std::getenv("CORVANE_AUTOTEST_ESCAPE_MS")) test.EscapeMs = std::atoi(escape);
  Form.Image1View()->OnPainted = [](uint64_t Generation) { test.Painted(Generation); };
  // A display that never paints must not hang the test that started us.
  QTimer::singleShot(60000, qApp, [] {
    std::printf("timeout\n");
    std::fflush(stdout);
    QCoreApplication::exit(3);
  });
  return true;
}
