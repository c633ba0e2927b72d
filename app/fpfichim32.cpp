/*
 * Builds the main window and takes a picture from a file to the screen. Menu opens and drops both
 * end in chargeimage, which starts a loader and waits for it in a nested event loop, so the window
 * stays responsive. The loader's callbacks update the progress bar and end that wait; the graphic
 * then goes into Image1, whose change hook resizes the view and the scroll range. FLoad is the
 * shared state: while it is set, opens and drops are ignored.
 */
#include "app/fpfichim32.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/imageview.h"
#include "app/pictureload.h"
#include "app/uaprofi.h"
#include "export/exporter.h"
#include "platform/picture.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm() : TForm("MainForm") {
  OPD = new TOpenDialog;
  OPD->Title = "Open File";

  FImage1View = new TImageView(Client(), Image1);
  // Image1Changed dereferences FImage1View, so the hook is set only once the view exists.
  Image1.OnChange = [this] { Image1Changed(); };

  Label3 = new TLabel(Client(), "Label3", 38, 0, "0 x 0");

  MainMenu1 = new TMainMenu;
  Fichiers1 = new TMenuItem("Fichiers1", "&Fichiers");
  Ouvrir1 = new TMenuItem("Ouvrir1", "&Ouvrir");
  Quitter1 = new TMenuItem("Quitter1", "&Quitter");
  N1 = new TMenuItem("N1", "------------------");
  Aide1 = new TMenuItem("Aide1", "&Aide");
  Apropos1 = new TMenuItem("Apropos1", "A &Propos");
  autreformat1 = new TMenuItem("autreformat1", "&Autre format");
  MainMenu1->Add(Fichiers1);
  Fichiers1->Add(Ouvrir1);
  Fichiers1->Add(autreformat1);
  Fichiers1->Add(N1);
  Fichiers1->Add(Quitter1);
  MainMenu1->Add(Aide1);
  Aide1->Add(Apropos1);
  Ouvrir1->OnClick = [this] { Ouvrir1Click(); };
  autreformat1->OnClick = [this] { autreformat1Click(); };
  Quitter1->OnClick = [this] { Quitter1Click(); };
  Apropos1->OnClick = [this] { Apropos1Click(); };
  SetMenu(MainMenu1);

  SaveDialog1 = new TSaveDialog;
  SaveDialog1->Filter = SaveDialogFilter;

  // Below the picture, for long loads only.
  FLoadProgress = new QProgressBar(this);
  FLoadProgress->setObjectName(QStringLiteral("LoadProgress"));
  FLoadProgress->hide();
  static_cast<QVBoxLayout*>(layout())->addWidget(FLoadProgress);
  FProgressDelay = new QTimer(this);
  FProgressDelay->setSingleShot(true);
  FProgressDelay->setInterval(ProgressDelayMs);
  QObject::connect(FProgressDelay, &QTimer::timeout, this, [this] {
    // LoadRows touches the bar only while it is visible, so the counts gathered so far are put in
    // just before it shows.
    if (!FLoad) return;
    ShowRows();
    FLoadProgress->show();
  });

  SetCaption("Corvane : conversion d'images en fichiers-textes");
  SetBounds(191, 156, 410, 240);
  KeyPreview = true;
  OnKeyPress = [this](char& Key) { FormKeyPress(Key); };
  UpdateScrollRange();

  if (!MainForm) MainForm = this;
  FormCreate();
}

TMainForm::~TMainForm() {
  // The reader posts to this window: it ends before the window goes.
  FLoad.reset();
  if (MainForm == this) MainForm = nullptr;
  // Image1 is destroyed after this body has run; a change raised then must not call back into a
  // window that is half gone.
  Image1.OnChange = nullptr;
  delete OPD;
  delete SaveDialog1;
  for (TMenuItem* item : {Fichiers1, Ouvrir1, Quitter1, N1, Aide1, Apropos1, autreformat1}) delete item;
  delete MainMenu1;
}

void TMainForm::Image1Changed() {
  // The view takes its new geometry first, because the scroll range follows the extent of the
  // controls.
  FImage1View->PictureChanged();
  UpdateScrollRange();
}

void TMainForm::FormCreate() {
  OPD->Filter = GetFileFormats().BuildFilterString(TGraphic::StaticClass());
  OPD->FilterIndex = 1;
  DragAcceptFiles(this, true);
}

void TMainForm::FormKeyPress(char& Key) {
  // 27 is the Escape character. It also works during a load, where closeEvent ends the wait.
  if (Key == 27) Close();
}

void TMainForm::Ouvrir1Click() {
  // Tested before the dialog, so the user is not asked for a file that chargeimage would ignore.
  if (Loading()) return;
  if (OPD->Execute()) chargeimage(OPD->FileName);
}

void TMainForm::Quitter1Click() { Close(); }

void TMainForm::Apropos1Click() {
  if (AboutBox) AboutBox->ShowModal();
}

void TMainForm::autreformat1Click() {
  if (!SaveDialog1->Execute()) return;
  ExportPicture(Image1, SaveDialog1->FileName, SaveDialog1->FilterIndex);
}

void TMainForm::WMDropFiles(TWMDropFiles& Msg) {
  // Only the first dropped file is opened. A refused drop leaves Result as it came (-1 by
  // default); it becomes 0 only after the load has finished or been abandoned.
  if (Loading() || DragQueryFileCount(Msg.Drop) == 0) return;
  // The whole name: a path longer than the shell's old 260 characters still opens.
  chargeimage(DragQueryFileName(Msg.Drop, 0));
  DragFinish(Msg.Drop);
  Msg.Result = 0;
}

void TMainForm::chargeimage(const std::string& FileName) {
  // The wait below runs events, so this method can be entered again before it has returned.
  if (FLoad) return;
  THourGlass hourglass;
  FRowsDone = FRows = 0;
  FLoad = std::make_unique<TPictureLoad>(
      FileName, this, [this](int RowsDone, int Rows) { LoadRows(RowsDone, Rows); }, [this] { LoadEnded(); });
  FProgressDelay->start();
  if (!FLoad->Done()) {
    QEventLoop wait;
    // Non-null only while the loop runs: LoadEnded and closeEvent use it to tell whether there is
    // a wait to end.
    FLoadWait = &wait;
    wait.exec();
    FLoadWait = nullptr;
  }
  FProgressDelay->stop();
  // Either callback may have ended the loop, and Done tells which. FLoad stays set for an
  // unfinished reader, so main still sees Loading() as true.
  if (!FLoad->Done()) {
    // Closed during the load: LoadEnded drops the picture when the reader ends.
    FLoadProgress->hide();
    return;
  }
  // Taken out of FLoad first, so Loading() is false again even if TakeResult throws.
  std::unique_ptr<TPictureLoad> load = std::move(FLoad);
  std::unique_ptr<TGraphic> graphic;
  try {
    graphic = load->TakeResult();
  } catch (...) {
    FLoadProgress->hide();
    throw;
  }
  Image1.Picture().SetGraphic(std::move(graphic));
  char caption[32];
  // Two ints of at most 11 characters, " x " and the final zero need 26 bytes, so 32 are enough.
  std::snprintf(caption, sizeof caption, "%d x %d", Image1.Picture().Width(), Image1.Picture().Height());
  Label3->SetCaption(caption);
  // A new picture shows from its top-left corner, its label in sight.
  ScrollBox()->horizontalScrollBar()->setValue(0);
  ScrollBox()->verticalScrollBar()->setValue(0);
  FLoadProgress->hide();
}

void TMainForm::LoadRows(int RowsDone, int Rows) {
  FRowsDone = RowsDone, FRows = Rows;
  if (FLoadProgress->isVisible()) ShowRows();
}

void TMainForm::ShowRows() {
  if (FRows > 0) {
    FLoadProgress->setRange(0, FRows);
    // QProgressBar ignores a value outside its range, hence the range first and the clamp: 130
    // rows of 120 show as 120.
    FLoadProgress->setValue(std::clamp(FRowsDone, 0, FRows));
    FLoadProgress->setFormat(QStringLiteral("%v / %m lignes"));
  } else {
    // A reader that does not tell its rows: 0 until it is done.
    FLoadProgress->setRange(0, 1);
    FLoadProgress->setValue(0);
    FLoadProgress->setFormat(QStringLiteral("Lecture en cours"));
  }
}

void TMainForm::LoadEnded() {
  if (FLoadProgress->isVisible()) {
    // With unknown rows the maximum is 1, so the bar jumps from 0 to full.
    FLoadProgress->setValue(FLoadProgress->maximum());
    if (FRows <= 0) FLoadProgress->setFormat(QStringLiteral("Lecture terminée"));
  }
  if (FLoadWait) FLoadWait->quit();
  else if (FLoad && FLoad->Done()) FLoad.reset();  // a load the window stopped waiting for
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  TForm::closeEvent(Event);
  if (FLoadWait) FLoadWait->quit();
}
