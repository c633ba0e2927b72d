// The desktop application: the command line, the picture services, then the two
// forms and the message loop until the main window closes.
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/autotest.h"
#include "app/commandline.h"
#include "app/fpfichim32.h"
#include "app/uaprofi.h"
#include "imaging/imageformats.h"

static std::vector<std::string> WordsOf(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

int main(int argc, char** argv) {
  // Help and version need no display; without one Qt would abort in its plugin
  // loader with a page of text.
  TCommandLine early = ParseCommandLine(WordsOf(argc, argv));
  if (early.Action == TCommandLine::TAction::Help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (early.Action == TCommandLine::TAction::Version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  if (!DisplayAvailable(WordsOf(argc, argv))) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage);
    return 1;
  }

  CorvaneStartup();
  int rc = 0;
  {
    TApplication app(argc, argv);
    // Qt has taken its own options out of argv by now.
    TCommandLine line = ParseCommandLine(WordsOf(argc, argv));
    if (line.Action == TCommandLine::TAction::Error) {
      std::fprintf(stderr, "%s\n", line.Error.c_str());
      rc = 2;
    } else {
      TMainForm mainForm;
      TAboutBox aboutBox;
      if (!StartAutotestIfAsked(mainForm, line.File) && !line.File.empty()) {
        // Once the window shows: a failure is the usual error box over it.
        QTimer::singleShot(0, &mainForm,
                           [&mainForm, file = line.File] { Guarded([&] { mainForm.chargeimage(file); }); });
      }
      rc = app.Run();
      if (mainForm.Loading()) {
        // Closed during a load: a reader cannot be interrupted, and it only reads,
        // so the process ends without waiting for it.
        std::fflush(nullptr);
        std::_Exit(rc);
      }
    }
  }
  CorvaneShutdown();
  return rc;
}
