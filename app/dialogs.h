#pragma once
// Open and save dialogs: a filter of "description|pattern|..." pairs, a title, the
// chosen file name and the 1-based filter index, remembered from one run to the
// next while the application runs. Replaceable so tests can answer them.
#include <QStringList>

#include <functional>
#include <string>

class QFileDialog;
class QWidget;

class TFileDialog {
public:
  enum class TKind { Open, Save };
  explicit TFileDialog(TKind Kind) : Kind(Kind) {}
  virtual ~TFileDialog() = default;

  const TKind Kind;
  std::string Filter;
  std::string Title;
  std::string FileName;
  int FilterIndex = 1;

  // True when the user confirmed a name; FileName and FilterIndex then hold it.
  bool Execute();
};

class TOpenDialog : public TFileDialog {
public:
  TOpenDialog() : TFileDialog(TKind::Open) {}
};

class TSaveDialog : public TFileDialog {
public:
  TSaveDialog() : TFileDialog(TKind::Save) {}
};

// Answers every dialog instead of the user; null restores the real dialog.
using TFileDialogHandler = std::function<bool(TFileDialog& Dialog)>;
void SetFileDialogHandler(TFileDialogHandler Handler);

// The filter as Qt name filters: "description (pattern pattern)", one per entry.
QStringList QtNameFilters(const std::string& Filter);
// The Qt dialog for a run of Dialog, set up but not shown. Patterns match
// whatever the letter case of the names; no default extension; no question
// before an existing file is replaced; an open name need not exist.
QFileDialog* CreateQtFileDialog(const TFileDialog& Dialog, QWidget* Parent);
// Takes the confirmed name and filter back from a Qt dialog.
void ReadQtFileDialog(TFileDialog& Dialog, const QFileDialog& Qt);
