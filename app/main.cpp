// The desktop application: the picture services start, then the two forms, then
// the message loop until the main window closes.
#include "app/autotest.h"
#include "app/fpfichim32.h"
#include "app/uaprofi.h"
#include "imaging/imageformats.h"

int main(int argc, char** argv) {
  CorvaneStartup();
  int rc = 0;
  {
    TApplication app(argc, argv);
    TMainForm mainForm;
    TAboutBox aboutBox;
    StartAutotestIfAsked(mainForm);
    rc = app.Run();
  }
  CorvaneShutdown();
  return rc;
}
