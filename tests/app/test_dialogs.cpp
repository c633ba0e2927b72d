// The file dialogs as Qt shows them, and the export command's use of the save dialog.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <set>

#include "app_testing.h"
#include "export/exporter.h"
#include "support/testing.h"

using namespace app_testing;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(FileDialogs, FilterPairsBecomeQtNameFilters) {
  EXPECT_EQ(QtNameFilters(SaveDialogFilter),
            QStringList({"champs séparés par virgule (*.csv)", "champs séparés par TAB (*.tab)", "image bitmap (*.bmp)",
                         "image Telvar (*.ima)", "fichier Spotimage  (*.bsq)"}));
  // The description keeps its own brackets and the pattern follows in a second pair, with spaces
  // for semicolons: "*.a;*.b" becomes "(*.a *.b)".
  EXPECT_EQ(QtNameFilters("Tout (*.a;*.b)|*.a;*.b|Bitmaps (*.bmp)|*.bmp"),
            QStringList({"Tout (*.a;*.b) (*.a *.b)", "Bitmaps (*.bmp) (*.bmp)"}));
  // A description without its pattern is dropped, never read past.
  EXPECT_EQ(QtNameFilters("Bitmaps|*.bmp|dangling"), QStringList({"Bitmaps (*.bmp)"}));
  EXPECT_TRUE(QtNameFilters("").isEmpty());
}

// Names the dialog lists in its folder view once the folder has loaded.
static std::set<std::string> ListedNames(QFileDialog& Dialog) {
  // These are inner parts of Qt's own dialog, found by type and object name; a native dialog would
  // not have them.
  auto* model = Dialog.findChild<QFileSystemModel*>();
  auto* view = Dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  std::set<std::string> names;
  // An empty set makes the caller's comparison fail, instead of a null pointer crashing the test.
  if (!model || !view) return names;
  QElapsedTimer wait;
  wait.start();
  // The model reads the folder in the background and delivers rows through events, so the loop
  // must process them. Ten seconds is the limit; a folder with nothing to list uses all of it.
  while (wait.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QModelIndex root = view->rootIndex();
    if (model->rowCount(root) > 0 && !model->canFetchMore(root)) break;
  }
  // One more round lets late rows and filtering settle, and the root is then read again because an
  // index may not survive changes to the model.
  QApplication::processEvents(QEventLoop::AllEvents, 100);
  QModelIndex root = view->rootIndex();
  for (int i = 0; i < model->rowCount(root); ++i) names.insert(StdStr(model->index(i, 0, root).data().toString()));
  return names;
}

TEST(FileDialogs, PatternsMatchWhateverTheLetterCase) {
  TestApplication();
  TempDir dir;
  // The contents do not matter, only the names: two match *.tga in other letter cases, one matches
  // *.cut, and the text file must never be listed.
  for (const char* name : {"IMAGE.TGA", "venus.CUT", "Other.Tga", "notes.txt"}) WriteFileBytes(dir.file(name), {1});
  TOpenDialog open;
  open.Filter = "Targa (*.tga)|*.tga|Dr. Halo (*.cut)|*.cut";
  open.FileName = dir.file("IMAGE.TGA");
  std::unique_ptr<QFileDialog> dlg(CreateQtFileDialog(open, nullptr));
  dlg->show();
  EXPECT_EQ(ListedNames(*dlg), std::set<std::string>({"IMAGE.TGA", "Other.Tga"}));
  // Filter indexes count from 1, so 2 is the Dr. Halo pair.
  open.FilterIndex = 2;
  // This file does not exist; its path serves to lead the dialog to the folder.
  open.FileName = dir.file("typed.cut");
  dlg.reset(CreateQtFileDialog(open, nullptr));
  dlg->show();
  EXPECT_EQ(ListedNames(*dlg), std::set<std::string>({"venus.CUT"}));
}

TEST(FileDialogs, QtDialogsAreSetUpAndReadBackAsOurs) {
  TestApplication();
  TempDir dir;
  TSaveDialog save;
  save.Filter = SaveDialogFilter;
  save.FilterIndex = 4;
  save.FileName = dir.file("out");
  std::unique_ptr<QFileDialog> dlg(CreateQtFileDialog(save, nullptr));
  EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
  // Otherwise Qt would ask by itself before replacing an existing file.
  EXPECT_TRUE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dlg->testOption(QFileDialog::DontUseNativeDialog));
  // With a default suffix Qt would add an extension to a bare name, and "typed" below would not
  // come back unchanged.
  EXPECT_TRUE(dlg->defaultSuffix().isEmpty());
  EXPECT_EQ(dlg->fileMode(), QFileDialog::AnyFile);
  auto* combo = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(combo, nullptr);
  // Our index 4 counts from 1 and the combo box from 0, hence 3.
  EXPECT_EQ(combo->currentIndex(), 3);
  // Shown like the system shows it: the description alone.
  EXPECT_EQ(combo->itemText(0), "champs séparés par virgule");

  // The user picks the second filter and types a name without an extension.
  dlg->selectNameFilter("champs séparés par TAB (*.tab)");
  dlg->selectFile(FileNameToQt(dir.file("typed")));
  // Reading back turns the second filter into index 2 and replaces the 4 and "out" set before.
  ReadQtFileDialog(save, *dlg);
  EXPECT_EQ(save.FilterIndex, 2);
  EXPECT_EQ(save.FileName, dir.file("typed"));

  TOpenDialog open;
  open.Title = "Open File";
  open.Filter = "Bitmaps (*.bmp)|*.bmp";
  open.FilterIndex = 9;  // out of range: the first
  dlg.reset(CreateQtFileDialog(open, nullptr));
  EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptOpen);
  // A name that does not exist may be confirmed.
  EXPECT_EQ(dlg->fileMode(), QFileDialog::AnyFile);
  EXPECT_EQ(dlg->windowTitle(), "Open File");
  EXPECT_EQ(dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentIndex(), 0);
  EXPECT_EQ(dlg->nameFilters(), QStringList({"Bitmaps (*.bmp) (*.bmp)"}));
}

TEST_F(AppTest, ExportRunsTheSaveDialogAndKeepsItsChoice) {
  TempDir dir;
  Form->autreformat1->Action->trigger();  // cancelled
  // Stops here if no dialog was recorded, since the lines below index the first one.
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Kind, TFileDialog::TKind::Save);
  EXPECT_EQ(Dialogs[0].Filter, SaveDialogFilter);
  EXPECT_EQ(Dialogs[0].FilterIndex, 1);
  EXPECT_EQ(Dialogs[0].Title, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(Boxes.empty());

  // Plays the user: changes the dialog's fields and returns true to accept.
  Answer = [&](TFileDialog& d) {
    d.FileName = dir.file("x");
    d.FilterIndex = 4;
    return true;
  };
  Form->autreformat1->Action->trigger();
  // Without an answer the third run is cancelled, so the third record shows what the command
  // offered from the second run's choice.
  Answer = nullptr;
  Form->autreformat1->Action->trigger();
  ASSERT_EQ(Dialogs.size(), 3u);
  EXPECT_EQ(Dialogs[2].FilterIndex, 4);
  EXPECT_EQ(Dialogs[2].FileName, dir.file("x"));
}

// Plays Steps on the file dialog once it is up.
static void WithNextFileDialog(std::function<void(QFileDialog&)> Steps) {
  // The timer fires only once an event loop runs, so call this before Execute, whose modal loop
  // serves it. Steps is copied because this function has returned by then; what it captures by
  // reference must live until Execute returns.
  QTimer::singleShot(0, qApp, [Steps] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) {
      ADD_FAILURE() << "no file dialog";
      return;
    }
    Steps(*dlg);
  });
}

TEST(FileDialogs, ARealRunReturnsTheChoiceAndOffersItAgain) {
  TestApplication();
  // With no handler to answer in its place, Execute shows a real Qt dialog, which the steps below
  // need.
  SetFileDialogHandler(nullptr);
  TempDir dir;
  // The name exists: a question before replacing it would block the run.
  WriteFileBytes(dir.file("bands"), {1});
  // One timer covers both runs. Closing the active window frees a blocked Execute, and the timer
  // dies with the test, so it cannot fire into a later one.
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [] {
    ADD_FAILURE() << "a question was asked";
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  safety.start(10000);
  TSaveDialog save;
  save.Filter = SaveDialogFilter;
  int shownIndex = -1;
  WithNextFileDialog([&](QFileDialog& d) {
    shownIndex = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentIndex();
    // Position 4 is the fifth filter, read back below as index 5 and shown by the next run at
    // combo position 4.
    d.selectNameFilter(d.nameFilters()[4]);
    d.selectFile(FileNameToQt(dir.file("bands")));
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog&>(d).accept();
  });
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(shownIndex, 0);
  EXPECT_EQ(save.FileName, dir.file("bands"));
  EXPECT_EQ(save.FilterIndex, 5);

  // The next run starts from that choice; cancelling it keeps it.
  int againIndex = -1;
  QStringList againFiles;
  WithNextFileDialog([&](QFileDialog& d) {
    againIndex = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentIndex();
    againFiles = d.selectedFiles();
    d.reject();
  });
  EXPECT_FALSE(save.Execute());
  EXPECT_EQ(againIndex, 4);
  EXPECT_EQ(againFiles, QStringList({FileNameToQt(dir.file("bands"))}));
  EXPECT_EQ(save.FileName, dir.file("bands"));
  EXPECT_EQ(save.FilterIndex, 5);
}

// Qt's own texts come from its French translations when Debian's are installed.
TEST(FileDialogs, QtsOwnButtonsAndLabelsAreInFrench) {
  TestApplication();
  if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_fr.qm"))
    GTEST_SKIP() << "Qt's French translations (qt6-translations-l10n) are not installed";
  // The "&" marks the shortcut letter and is part of the text compared.
  const std::pair<QDialogButtonBox::StandardButton, const char*> standard[] = {
      {QDialogButtonBox::Cancel, "Annuler"},   {QDialogButtonBox::Yes, "&Oui"},     {QDialogButtonBox::No, "&Non"},
      {QDialogButtonBox::Save, "Enregistrer"}, {QDialogButtonBox::Close, "Fermer"},
  };
  for (const auto& [button, french] : standard) {
    QDialogButtonBox box(button);
    EXPECT_EQ(StdStr(box.button(button)->text()), french);
  }
  // The open dialog's own labels and buttons.
  TOpenDialog open;
  std::unique_ptr<QFileDialog> dlg(CreateQtFileDialog(open, nullptr));
  auto* name = dlg->findChild<QLabel*>(QStringLiteral("fileNameLabel"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(StdStr(name->text()), "&Nom de fichier :");
  // Collected in a set because the order of the buttons, and others beside these two, do not
  // matter.
  std::set<std::string> buttons;
  for (QPushButton* b : dlg->findChildren<QPushButton*>()) buttons.insert(StdStr(b->text()));
  EXPECT_TRUE(buttons.count("&Ouvrir")) << "no French open button";
  EXPECT_TRUE(buttons.count("Annuler")) << "no French cancel button";
}
