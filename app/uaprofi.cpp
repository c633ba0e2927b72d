/*
 * Builds the French dialog that lists the picture formats read, the text formats written, and the
 * program's version and licence. The constructor places labels at fixed positions and one button
 * on the client widget, then records the box in the global AboutBox. The button's handler sets the
 * modal result before it closes the form. The destructor clears the global only if it still points
 * to this box.
 */
#include "app/uaprofi.h"

#include <QFontMetrics>

#include "platform/gdi.h"

#ifndef CORVANE_VERSION
// Has to be a string literal, because kProgramLine joins it to the text before it at compile time.
#define CORVANE_VERSION "?"
#endif

TAboutBox* AboutBox = nullptr;

// The program's block of the box. No person is named: the program answers for itself.
static const char* const kProgramLine = "corvane, version " CORVANE_VERSION;
static const char* const kLicenceLine = "Licence : logiciel libre, à redistribuer gratuitement";
static const char* const kProjectLabel = "Projet :";
static const char* const kProjectAddress = "corvane, sources et suivi sur le dépôt du projet";

// The stand-in fonts run a little wider than the original's bitmap font: the bold
// line is narrowed just enough to end inside the box, never below 85 %.
static QFont NarrowedToFit(QFont Font, const QString& Text, int Room) {
  // The first measurement uses the font as passed in, so text that already fits comes back with
  // its stretch untouched. After that the stretch goes 99, 98 and so on, and the loop stops at 85
  // even if the text is still too wide.
  for (int stretch = 99; QFontMetrics(Font).horizontalAdvance(Text) > Room && stretch >= 85; --stretch)
    Font.setStretch(stretch);
  return Font;
}

TAboutBox::TAboutBox() : TForm("AboutBox") {
  SetCaption("A propos de corvane");
  SetBorderStyle(TBorderStyle::bsDialog);
  SetClientSize(450, 288);
  Position = TPosition::poScreenCenter;
  QWidget* c = Client();
  c->resize(450, 288);
  Label1 = new TLabel(c, "Label1", 8, 0, "corvane : convertit les fichiers-images en fichiers-textes");
  Label2 = new TLabel(c, "Label2", 8, 24, "lecture possible d'images des types suivants (entre autres...)");
  Label3 = new TLabel(c, "Label3", 8, 40, "gif, pcd, pcx, tif, jpg-jpeg, bmp, ico, emf, wmf...");
  Label4 = new TLabel(c, "Label4", 8, 64, "L'écriture se fait en séparant les couleurs  rouge - vert - bleu");
  Label5 = new TLabel(c, "Label5", 8, 80, "donc 3 fichiers sont faits à chaque fois, dont le nom est ");
  Label6 = new TLabel(c, "Label6", 0, 96, "terminé par r, v ou b (suivi de l'extension)");
  Label7 = new TLabel(c, "Label7", 0, 112, "En écriture, vous pouvez choisir :");
  Label8 = new TLabel(c, "Label8", 0, 128, "format CSV (champs séparés par virgules) pour Matlab, Scilab ou tableurs");
  Label9 = new TLabel(c, "Label9", 0, 144, "format TAB (champs séparés par des tabulations) pour les mêmes logiciels");
  Label10 = new TLabel(c, "Label10", 0, 160, "format IMA pour le logiciel Telvar (analyse d'images satellitalles)");
  Label11 = new TLabel(c, "Label11", 0, 176, "format BSQ (images spot)");
  Label12 = new TLabel(c, "Label12", 8, 200, kProgramLine);
  Label13 = new TLabel(c, "Label13", 64, 216, kLicenceLine);
  Label14 = new TLabel(c, "Label14", 8, 240, kProjectLabel);
  Label15 = new TLabel(c, "Label15", 64, 240, kProjectAddress);
  Label16 = new TLabel(c, "Label16", 8, 256, "Vous avez reçu ce logiciel gratuitement, donnez le gratuitement");
  // The room is 450 - 8 = 442 pixels, from the label's left edge to the right edge of the client
  // area. The font goes in before adjustSize(), which sizes the label from it.
  Label16->setFont(NarrowedToFit(DesignFont(15, true), Label16->text(), 450 - Label16->x()));
  Label16->adjustSize();
  OKButton = new TButton(c, "OKButton", 319, 164, 75, 25, "J'ai lu");
  OKButton->Default = true;
  OKButton->setDefault(true);
  OKButton->OnClick = [this] { OKButtonClick(); };
  // A second box built while the first is alive leaves the global pointing to the first.
  if (!AboutBox) AboutBox = this;
}

TAboutBox::~TAboutBox() {
  if (AboutBox == this) AboutBox = nullptr;
}

void TAboutBox::OKButtonClick() {
  ModalResult = mrOk;
  Close();
}
