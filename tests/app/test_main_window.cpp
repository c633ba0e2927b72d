// The main window at start: menu, captions, layout, keys.
#include <QFontDatabase>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>

#include "app/imageview.h"
#include "app_testing.h"
#include "export/exporter.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

using namespace app_testing;

namespace {

// One expected menu line. The same struct serves both levels: for a top-level entry Name is
// compared with the object name of its QMenu, for an item with the object name of its QAction.
struct MenuRow {
  const char* Name;
  const char* Caption;
  int Mnemonic;  // Qt key of the access letter, 0 for none
};

}  // namespace

TEST_F(AppTest, MenuHasItsEntriesCaptionsAndAccessLetters) {
  QMenuBar* bar = Form->MenuBar();
  ASSERT_NE(bar, nullptr);
  // Rows are matched by position, so the order here is the order on screen; an entry added to a
  // menu needs its row at the same index.
  const std::vector<std::pair<MenuRow, std::vector<MenuRow>>> expected = {
      {{"Fichiers1", "&Fichiers", Qt::Key_F},
       {{"Ouvrir1", "&Ouvrir", Qt::Key_O},
        {"autreformat1", "&Autre format", Qt::Key_A},
        {"N1", "------------------", 0},
        {"Quitter1", "&Quitter", Qt::Key_Q}}},
      {{"Aide1", "&Aide", Qt::Key_A}, {{"Apropos1", "A &Propos", Qt::Key_P}}},
  };
  QList<QAction*> top = bar->actions();
  // Fatal, because the loop below indexes the actions by the expected position; a shorter bar
  // would be read past its end.
  ASSERT_EQ(top.size(), qsizetype(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [entry, items] = expected[i];
    QAction* a = top[qsizetype(i)];
    EXPECT_EQ(StdStr(a->text()), entry.Caption);
    // Qt derives the Alt shortcut from the letter after the ampersand: "&Fichiers" gives Alt+F.
    // Both top-level rows have a letter, so the 0 case is handled just for the items.
    EXPECT_EQ(QKeySequence::mnemonic(a->text()), QKeySequence(Qt::ALT | entry.Mnemonic)) << entry.Caption;
    ASSERT_NE(a->menu(), nullptr) << entry.Caption;
    EXPECT_EQ(StdStr(a->menu()->objectName()), entry.Name);
    QList<QAction*> sub = a->menu()->actions();
    ASSERT_EQ(sub.size(), qsizetype(items.size())) << entry.Caption;
    for (size_t j = 0; j < items.size(); ++j) {
      QAction* s = sub[qsizetype(j)];
      EXPECT_EQ(StdStr(s->objectName()), items[j].Name);
      EXPECT_EQ(StdStr(s->text()), items[j].Caption);
      // N1 looks like a dividing line but is an ordinary enabled action whose caption is made of
      // hyphens.
      EXPECT_FALSE(s->isSeparator()) << items[j].Name;
      EXPECT_TRUE(s->isEnabled()) << items[j].Name;
      // A caption without an ampersand, such as the hyphens of N1, yields an empty key sequence.
      if (items[j].Mnemonic)
        EXPECT_EQ(QKeySequence::mnemonic(s->text()), QKeySequence(Qt::ALT | items[j].Mnemonic)) << items[j].Name;
      else EXPECT_TRUE(QKeySequence::mnemonic(s->text()).isEmpty()) << items[j].Name;
    }
  }
  // The members are the items of the bar.
  EXPECT_EQ(Form->N1->Action, bar->actions()[0]->menu()->actions()[2]);
  EXPECT_EQ(Form->Apropos1->Action, bar->actions()[1]->menu()->actions()[0]);
}

TEST_F(AppTest, WindowStartsWithItsCaptionLayoutAndAnEmptyPicture) {
  EXPECT_EQ(Form->Caption(), "Corvane : conversion d'images en fichiers-textes");
  EXPECT_EQ(MainForm, Form.get());
  EXPECT_TRUE(Form->KeyPreview);
  Form->show();
  QApplication::processEvents();
  EXPECT_EQ(Form->pos(), QPoint(191, 156));
  // No window frame under the offscreen platform: the outer size is the widget's.
  EXPECT_EQ(Form->frameGeometry().size(), QSize(410, 240));

  EXPECT_EQ(Form->Label3->Caption(), "0 x 0");
  EXPECT_EQ(Form->Label3->pos(), QPoint(38, 0));
  EXPECT_EQ(Form->Label3->size(), Form->Label3->sizeHint());
  EXPECT_EQ(Form->Image1.Picture().Graphic(), nullptr);
  // These numbers fix the client size checked below: 16 + 385 = 401 across and 16 + 313 = 329
  // down.
  EXPECT_EQ(Form->Image1View()->geometry(), QRect(16, 16, 385, 313));
  EXPECT_TRUE(Form->Image1.AutoSize);

  // The content reaches past the client area, so the window scrolls, thumbs tracking.
  EXPECT_EQ(Form->Client()->size(), QSize(401, 329));
  // The client is 329 pixels high in a window of 240, so there must be a vertical range to scroll.
  QScrollBar* v = Form->ScrollBox()->verticalScrollBar();
  EXPECT_GT(v->maximum(), 0);
  EXPECT_TRUE(v->hasTracking());
  EXPECT_TRUE(Form->ScrollBox()->horizontalScrollBar()->hasTracking());

  QFont f = Form->font();
  EXPECT_EQ(f.pixelSize(), 11);
  // The family is checked just where that font is installed; the pixel size of 11 must hold
  // everywhere.
  if (QFontDatabase::families().contains("MS Sans Serif")) { EXPECT_EQ(f.family(), "MS Sans Serif"); }
  EXPECT_EQ(Form->palette().color(QPalette::Window), Form->palette().color(QPalette::Button));

  EXPECT_EQ(Form->OPD->Title, "Open File");
  EXPECT_EQ(Form->OPD->Filter, GetFileFormats().BuildFilterString(TGraphic::StaticClass()));
  EXPECT_EQ(Form->OPD->FilterIndex, 1);
  // Searching backwards from position 0 can match at the very start or not at all, so this is a
  // prefix test.
  EXPECT_EQ(Form->OPD->Filter.rfind("Tout (", 0), 0u);
  EXPECT_EQ(Form->SaveDialog1->Filter, SaveDialogFilter);
  EXPECT_EQ(Form->SaveDialog1->Title, "");
  EXPECT_EQ(Form->SaveDialog1->FilterIndex, 1);
  EXPECT_TRUE(Form->acceptDrops());
}

// Sends the keys to the form and to each of its main child widgets in turn. Closing hides the form
// without destroying it, so the collected pointers stay usable and the form is shown again for
// each target.
TEST_F(AppTest, EscapeClosesTheWindowWhateverHasTheFocus) {
  Form->show();
  std::vector<QWidget*> targets = {Form.get(),         Form->Client(), Form->ScrollBox(), Form->ScrollBox()->viewport(),
                                   Form->Image1View(), Form->Label3,   Form->MenuBar()};
  for (QWidget* target : targets) {
    Form->show();
    ASSERT_TRUE(Form->isVisible());
    // Other keys do nothing.
    SendKey(target, Qt::Key_A, "a");
    // Harmless keys go first, so that the hidden window after Escape is due to Escape itself.
    SendKey(target, Qt::Key_Return, "\r");
    EXPECT_TRUE(Form->isVisible()) << StdStr(target->objectName());
    SendKey(target, Qt::Key_Escape, QString(QChar(27)));
    EXPECT_FALSE(Form->isVisible()) << StdStr(target->objectName());
  }
  // Quitter closes it too.
  Form->show();
  Form->Quitter1->Action->trigger();
  EXPECT_FALSE(Form->isVisible());
  EXPECT_TRUE(Boxes.empty());
}

// The hyphen line can be triggered like any other item, so the test looks for each visible effect
// a command could have: a closed window, the About window, a box, a dialog, another picture.
TEST_F(AppTest, HyphenItemDoesNothing) {
  Form->show();
  Form->N1->Action->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(Form->isVisible());
  EXPECT_FALSE(About->isVisible());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(Dialogs.empty());
  EXPECT_EQ(Form->Label3->Caption(), "0 x 0");
  EXPECT_EQ(Form->Image1.Picture().Graphic(), nullptr);
}

// Throws from inside the file dialog hook, so the exception travels out through the menu command
// to the top-level handler. Three commands in a row show that the handler leaves the window usable
// after each failure.
TEST_F(AppTest, ExceptionsLeavingACommandAreShownAndTheApplicationGoesOn) {
  Form->show();
  Answer = [](TFileDialog&) -> bool { throw Exception("Something broke"); };
  Form->Ouvrir1->Action->trigger();
  Answer = [](TFileDialog&) -> bool { throw EInvalidGraphic("Not a valid GIF file."); };
  Form->Ouvrir1->Action->trigger();
  Answer = [](TFileDialog&) -> bool { throw std::bad_alloc(); };
  Form->Ouvrir1->Action->trigger();
  ASSERT_EQ(Boxes.size(), 3u);
  // The handler completes the sentence: "Something broke" gains a full stop, while the GIF message
  // already has one and does not get a second.
  EXPECT_EQ(Boxes[0].Text, "Something broke.");
  EXPECT_EQ(Boxes[1].Text, "Not a valid GIF file.");
  // A std::bad_alloc is shown with a fixed French text instead of its own message.
  EXPECT_EQ(Boxes[2].Text, "Mémoire insuffisante.");
  for (const TShownBox& b : Boxes) {
    EXPECT_EQ(b.Caption, "Corvane");
    EXPECT_EQ(b.Flags, unsigned(MB_OK | MB_ICONERROR));
  }
  EXPECT_TRUE(Form->isVisible());
}

// The title is the file name after the last slash or backslash, cut at its first dot, with a
// capital first and lower case after: "C:\Prog\MyApp.exe" gives "MyApp", then "Myapp". Characters
// that are not letters stay, as in "X2-y".
TEST(ApplicationTitle, ProgramFileNameUpToItsFirstDotWithLaterLettersInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"corvane", "Corvane"},       {"/opt/bin/CORVANE.EXE", "Corvane"}, {"Corvane.bin.old", "Corvane"},
      {"build/corVANE", "Corvane"}, {"C:\\Prog\\MyApp.exe", "Myapp"},    {"x2-Y.z", "X2-y"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(TitleFromProgramName(path), title) << path;
  EXPECT_EQ(TestApplication().Title, "Corvane");
}
