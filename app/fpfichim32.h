#pragma once
// The main window: opens a picture through the menu or a drop, shows it with its
// size, and exports it.
#include <string>

#include "app/dialogs.h"
#include "app/forms.h"
#include "platform/image.h"

class TImageView;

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
  void chargeimage(const std::string& FileName);

  TImageView* Image1View() const { return FImage1View; }

private:
  void Image1Changed();
  TImageView* FImage1View = nullptr;
};
extern TMainForm* MainForm;
