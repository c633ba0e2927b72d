// Temporary: the desktop application is being written.
#include <QApplication>
#include <QMainWindow>

#include "imaging/imageformats.h"

int main(int argc, char** argv) {
  CorvaneStartup();
  QApplication app(argc, argv);
  QMainWindow w;
  w.setWindowTitle(QString::fromUtf8("Corvane : conversion d'images en fichiers-textes"));
  w.show();
  int rc = app.exec();
  CorvaneShutdown();
  return rc;
}
