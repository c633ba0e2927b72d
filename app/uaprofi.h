#pragma once
// The About box: what the program reads and writes, and where it comes from.
#include "app/forms.h"

class TAboutBox : public TForm {
public:
  TAboutBox();
  ~TAboutBox() override;
  TButton* OKButton;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TLabel* Label4;
  TLabel* Label5;
  TLabel* Label6;
  TLabel* Label7;
  TLabel* Label8;
  TLabel* Label9;
  TLabel* Label10;
  TLabel* Label11;
  TLabel* Label12;
  TLabel* Label13;
  TLabel* Label14;
  TLabel* Label15;
  TLabel* Label16;

  void OKButtonClick();
};
extern TAboutBox* AboutBox;
