// The About box: its texts and places, and the keys it answers.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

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

// Every label's text inside the fixed box, clear of the button and of the other
// labels. Run at the display's scale here and at scale 2 in a child below.
TEST_F(AppTest, AboutBoxTextsFitTheBoxAndClearTheButton) {
  About->show();
  QApplication::processEvents();
  if (const char* scale = std::getenv("CORVANE_TEST_SCALE")) {
    EXPECT_EQ(About->devicePixelRatioF(), std::strtod(scale, nullptr));
  }
  // The box was laid out for MS Sans Serif; Liberation Sans is the stand-in that fits.
  const QStringList families = QFontDatabase::families();
  if (!families.contains("MS Sans Serif")) {
    if (!families.contains("Liberation Sans"))
      GTEST_SKIP() << "neither MS Sans Serif nor Liberation Sans (fonts-liberation2) is installed";
    EXPECT_EQ(About->Label1->fontInfo().family(), "Liberation Sans");
    EXPECT_EQ(About->Label16->fontInfo().family(), "Liberation Sans");
  }
  // The labels' parent starts at the box's corner; the box is what shows.
  ASSERT_EQ(About->Client()->mapTo(About.get(), QPoint(0, 0)), QPoint(0, 0));
  const QRect box = About->rect();
  ASSERT_EQ(box, QRect(0, 0, 450, 288));
  const QRect button = About->OKButton->geometry();
  std::vector<std::pair<std::string, QRect>> texts;
  for (TLabel* l : About->Client()->findChildren<TLabel*>()) {
    const std::string name = StdStr(l->objectName());
    QFontMetrics m = l->fontMetrics();
    const int advance = m.horizontalAdvance(l->text());
    EXPECT_TRUE(l->geometry().contains(QRect(l->pos(), QSize(advance, m.height()))))
        << name << ": the label is smaller than its text";
    // The ink may reach a pixel past the advance (a bold glyph's overhang).
    QRect text(l->pos(), QSize(std::max(advance, m.boundingRect(l->text()).right() + 1), m.height()));
    EXPECT_TRUE(box.contains(text)) << name << " reaches " << text.right() << ", " << text.bottom();
    EXPECT_FALSE(text.intersects(button)) << name << " runs under the button";
    for (const auto& [other, rect] : texts) EXPECT_FALSE(text.intersects(rect)) << name << " covers " << other;
    texts.emplace_back(name, text);
  }
  EXPECT_EQ(texts.size(), 16u);
  About->hide();
}

TEST(AboutBoxScaled, TextsFitAtScale2) {
  TestApplication();
  const QStringList families = QFontDatabase::families();
  if (!families.contains("MS Sans Serif") && !families.contains("Liberation Sans"))
    GTEST_SKIP() << "neither MS Sans Serif nor Liberation Sans (fonts-liberation2) is installed";
  std::string out;
  EXPECT_TRUE(app_testing::RunTestsInChild("QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 CORVANE_TEST_SCALE=2",
                                           "AppTest.AboutBoxTextsFitTheBoxAndClearTheButton", &out))
      << out;
}
