/*
 * Runs the open and save dialogs by copying a TFileDialog's fields into a QFileDialog and, once
 * confirmed, copying the answer back. Execute asks the installed handler first and builds the Qt
 * dialog only when there is none. Since the answer stays in the TFileDialog, the next run starts
 * from the last name and filter.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>

#include <memory>

#include "app/forms.h"

namespace {
TFileDialogHandler& DialogHandler() {
  static TFileDialogHandler handler;
  return handler;
}
}  // namespace

void SetFileDialogHandler(TFileDialogHandler Handler) { DialogHandler() = std::move(Handler); }

QStringList QtNameFilters(const std::string& Filter) {
  QStringList parts = QStr(Filter).split(QLatin1Char('|'));
  QStringList filters;
  // Steps over pairs, so a last description without a pattern is dropped.
  // "Images|*.bmp;*.tga|Tout|*.*" gives "Images (*.bmp *.tga)" and "Tout (*.*)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters;
}

QFileDialog* CreateQtFileDialog(const TFileDialog& Dialog, QWidget* Parent) {
  auto* dlg = new QFileDialog(Parent);
  dlg->setOption(QFileDialog::DontUseNativeDialog, true);
  // Shown as the description alone; the patterns stay in force.
  dlg->setOption(QFileDialog::HideNameFilterDetails, true);
  if (Dialog.Kind == TFileDialog::TKind::Save) {
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setOption(QFileDialog::DontConfirmOverwrite, true);
  } else {
    dlg->setAcceptMode(QFileDialog::AcceptOpen);
  }
  dlg->setFileMode(QFileDialog::AnyFile);
  dlg->setDefaultSuffix(QString());
  if (!Dialog.Title.empty()) dlg->setWindowTitle(QStr(Dialog.Title));
  // IMAGE.TGA shows under "*.tga".
  dlg->setFilter(dlg->filter() & ~QDir::CaseSensitive);
  QStringList filters = QtNameFilters(Dialog.Filter);
  if (!filters.isEmpty()) {
    dlg->setNameFilters(filters);
    // FilterIndex counts from 1; a value outside the list, such as 0 or 5 of 3, selects the first
    // filter.
    int index = Dialog.FilterIndex >= 1 && Dialog.FilterIndex <= filters.size() ? Dialog.FilterIndex : 1;
    dlg->selectNameFilter(filters[index - 1]);
  }
  if (!Dialog.FileName.empty()) dlg->selectFile(FileNameToQt(Dialog.FileName));
  return dlg;
}

void ReadQtFileDialog(TFileDialog& Dialog, const QFileDialog& Qt) {
  QStringList files = Qt.selectedFiles();
  if (!files.isEmpty()) Dialog.FileName = FileNameFromQt(files.front());
  QStringList filters = Qt.nameFilters();
  qsizetype index = filters.indexOf(Qt.selectedNameFilter());
  // The selected filter's text may differ from the list's entries when the patterns are hidden;
  // the row of the type box then gives the position.
  if (index < 0)
    if (auto* combo = Qt.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) index = combo->currentIndex();
  if (index >= 0 && index < filters.size()) Dialog.FilterIndex = static_cast<int>(index) + 1;
}

bool TFileDialog::Execute() {
  if (DialogHandler()) return DialogHandler()(*this);
  std::unique_ptr<QFileDialog> dlg(CreateQtFileDialog(*this, QApplication::activeWindow()));
  // A cancelled dialog returns before anything is copied, so FileName and FilterIndex keep their
  // former values.
  if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty()) return false;
  ReadQtFileDialog(*this, *dlg);
  return true;
}
