#pragma once
// The main window: opens a picture through the menu or a drop, shows it with its
// size, and exports it.
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "app/forms.h"
#include "platform/image.h"

class QEventLoop;
class QProgressBar;
class QTimer;
class TImageView;
class TPictureLoad;

class TMainForm : public TForm {
public:
  TMainForm();
  ~TMainForm() override;

  // Members, in their design order.
  TOpenDialog* OPD;
  TImage Image1;
  TLabel* Label3;
  TMainMenu* MainMenu1;
  TMenuItem* Fichiers1;
  TMenuItem* Ouvrir1;
  TMenuItem* Quitter1;
  TMenuItem* N1;
  TMenuItem* Aide1;
  TMenuItem* Apropos1;
  TMenuItem* autreformat1;
  TSaveDialog* SaveDialog1;

  // Handlers.
  void FormCreate();
  void FormKeyPress(char& Key);
  void Ouvrir1Click();
  void Quitter1Click();
  void Apropos1Click();
  void autreformat1Click();
  void WMDropFiles(TWMDropFiles& Msg) override;

  // Routines. majuscule and sansextension belong to the export command (export/).
  // chargeimage reads the file on a thread of its own and returns once the
  // picture is shown, or raises what the load raised (the picture and label
  // stay). The window paints and answers keys meanwhile; a load that takes
  // more than half a second shows a progress bar. Closing the window during a
  // load returns at once and drops the picture still loading. A call during a
  // load does nothing.
  void chargeimage(const std::string& FileName);

  // True while a picture loads: opens and drops are ignored meanwhile.
  bool Loading() const { return FLoad != nullptr; }
  // Rows read out of rows, shown for long loads; hidden otherwise.
  QProgressBar* LoadProgress() const { return FLoadProgress; }
  static constexpr int ProgressDelayMs = 500;

  TImageView* Image1View() const { return FImage1View; }

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void Image1Changed();
  void LoadRows(int RowsDone, int Rows);
  void LoadEnded();
  void ShowRows();
  TImageView* FImage1View = nullptr;
  std::unique_ptr<TPictureLoad> FLoad;
  QEventLoop* FLoadWait = nullptr;
  QProgressBar* FLoadProgress = nullptr;
  QTimer* FProgressDelay = nullptr;
  int FRowsDone = 0, FRows = 0;
};
extern TMainForm* MainForm;
