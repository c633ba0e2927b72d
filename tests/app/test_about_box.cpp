// The About box: its texts and places, and the keys it answers.
#include <QScreen>
#include <QTimer>

#include "app_testing.h"

using namespace app_testing;

TEST_F(AppTest, AboutBoxHasItsCaptionLabelsAndButton) {
  EXPECT_EQ(AboutBox, About.get());
  EXPECT_EQ(About->Caption(), "A propos de corvane");
  struct Row {
    TLabel* Label;
    const char* Name;
    int Left, Top;
    const char* Text;
  };
  const Row rows[] = {
      {About->Label1, "Label1", 8, 0, "corvane : convertit les fichiers-images en fichiers-textes"},
      {About->Label2, "Label2", 8, 24, "lecture possible d'images des types suivants (entre autres...)"},
      {About->Label3, "Label3", 8, 40, "gif, pcd, pcx, tif, jpg-jpeg, bmp, ico, emf, wmf..."},
      {About->Label4, "Label4", 8, 64, "L'écriture se fait en séparant les couleurs  rouge - vert - bleu"},
      {About->Label5, "Label5", 8, 80, "donc 3 fichiers sont faits à chaque fois, dont le nom est "},
      {About->Label6, "Label6", 0, 96, "terminé par r, v ou b (suivi de l'extension)"},
      {About->Label7, "Label7", 0, 112, "En écriture, vous pouvez choisir :"},
      {About->Label8, "Label8", 0, 128, "format CSV (champs séparés par virgules) pour Matlab, Scilab ou tableurs"},
      {About->Label9, "Label9", 0, 144, "format TAB (champs séparés par des tabulations) pour les mêmes logiciels"},
      {About->Label10, "Label10", 0, 160, "format IMA pour le logiciel Telvar (analyse d'images satellitalles)"},
      {About->Label11, "Label11", 0, 176, "format BSQ (images spot)"},
      {About->Label16, "Label16", 8, 256, "Vous avez reçu ce logiciel gratuitement, donnez le gratuitement"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(StdStr(r.Label->objectName()), r.Name);
    EXPECT_EQ(r.Label->pos(), QPoint(r.Left, r.Top)) << r.Name;
    EXPECT_EQ(r.Label->Caption(), r.Text) << r.Name;
    EXPECT_EQ(r.Label->parentWidget(), About->Client()) << r.Name;
  }
  EXPECT_TRUE(About->Label16->font().bold());
  EXPECT_EQ(About->Label16->font().pixelSize(), 15);
  EXPECT_EQ(About->Label1->font().pixelSize(), 11);
  EXPECT_FALSE(About->Label1->font().bold());

  // The program's block: name, version, licence, project, at the left or the indent.
  std::string block;
  for (TLabel* l : {About->Label12, About->Label13, About->Label14, About->Label15}) {
    EXPECT_TRUE(l->x() == 8 || l->x() == 64) << StdStr(l->objectName());
    EXPECT_GE(l->y(), 200);
    EXPECT_LE(l->y(), 240);
    EXPECT_FALSE(l->Caption().empty());
    block += l->Caption() + "\n";
  }
  EXPECT_NE(block.find("corvane"), std::string::npos);
  EXPECT_NE(block.find(CORVANE_VERSION), std::string::npos);
  EXPECT_NE(block.find("Licence"), std::string::npos);

  EXPECT_EQ(About->OKButton->geometry(), QRect(319, 164, 75, 25));
  EXPECT_EQ(StdStr(About->OKButton->text()), "J'ai lu");
  EXPECT_TRUE(About->OKButton->Default);

  // A fixed dialog: client 450 x 288, no minimise or maximise box.
  EXPECT_EQ(About->size(), QSize(450, 288));
  EXPECT_EQ(About->minimumSize(), About->maximumSize());
  Qt::WindowFlags flags = About->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(About->Position, TPosition::poScreenCenter);
  EXPECT_EQ(About->palette().color(QPalette::Window), About->palette().color(QPalette::Button));
  EXPECT_FALSE(About->isVisible());
}

// Runs Apropos1 with Steps played inside the modal loop; the safety close ends a
// loop the steps failed to end.
static void RunAboutBox(TMainForm& Form, TAboutBox& Box, std::function<void()> Steps) {
  QTimer::singleShot(0, &Box, Steps);
  QTimer::singleShot(10000, &Box, [&Box] {
    ADD_FAILURE() << "About box still open";
    Box.Close();
  });
  Form.Apropos1->Action->trigger();
}

TEST_F(AppTest, AboutBoxIsModalEnterClosesItEscapeDoesNot) {
  Form->show();
  bool escapeKeptIt = false, enterClosed = false, modalWhileShown = false;
  RunAboutBox(*Form, *About, [&] {
    modalWhileShown = About->isVisible() && About->isModal() && QApplication::activeModalWidget() == About.get();
    // Centred on the screen.
    if (QScreen* s = About->screen()) {
      EXPECT_LE((About->frameGeometry().center() - s->availableGeometry().center()).manhattanLength(), 2);
    }
    SendKey(About.get(), Qt::Key_Escape, QString(QChar(27)));
    SendKey(About->Label1, Qt::Key_Escape, QString(QChar(27)));
    escapeKeptIt = About->isVisible();
    SendKey(About->Label4, Qt::Key_Return, "\r");
    enterClosed = !About->isVisible();
  });
  EXPECT_TRUE(modalWhileShown);
  EXPECT_TRUE(escapeKeptIt);
  EXPECT_TRUE(enterClosed);
  EXPECT_EQ(About->ModalResult, mrOk);
  // Escape inside the box did not reach the main window.
  EXPECT_TRUE(Form->isVisible());

  // The same box again, closed by its button this time.
  bool shownAgain = false;
  RunAboutBox(*Form, *About, [&] {
    shownAgain = About->isVisible();
    About->OKButton->click();
  });
  EXPECT_TRUE(shownAgain);
  EXPECT_FALSE(About->isVisible());
  EXPECT_TRUE(Boxes.empty());
}
