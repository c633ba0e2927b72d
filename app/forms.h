#pragma once
// Our small layer over Qt Widgets: the application object with its message loop
// and top-level exception handler, the screen cursor, forms with a scrolling client
// area, the main menu, labels, the button, message boxes and dropped files.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>
#include <vector>

class QMenuBar;
class QTranslator;
class QScrollArea;

// Text conversions between our byte strings (UTF-8 texts, local file names) and Qt.
QString QStr(const std::string& s);
std::string StdStr(const QString& s);
std::string FileNameFromQt(const QString& s);
QString FileNameToQt(const std::string& s);

// ---------------------------------------------------------------------------
// Message boxes, replaceable so tests can answer them.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
using TMessageBoxHandler = std::function<int(const std::string& Text, const std::string& Caption, unsigned Flags)>;
// Null restores the real box.
void SetMessageBoxHandler(TMessageBoxHandler Handler);
int ShowMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);

// ---------------------------------------------------------------------------
// The application object.
class TForm;

// The title rule: the program file's name up to its first dot, every letter after
// the first in lower case, the first a capital.
std::string TitleFromProgramName(const std::string& ProgramPath);

class TApplication {
public:
  // Creates the Qt application (once per process), puts Qt's own texts (standard
  // buttons, the file dialog) in French like the rest of the program, and
  // installs the platform's message dialog and beep.
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  std::string Title;
  // The first form created is the main window; closing it ends Run.
  TForm* MainForm = nullptr;
  void RegisterForm(TForm* Form);

  // The message loop, until the main window closes.
  int Run();
  void Terminate();

  // The top-level handler: the message in an error box titled with Title.
  void HandleException(const std::exception& E);
  void HandleUnknownException();
  // A call guarded by the top-level handler; true when nothing escaped.
  bool Guard(const std::function<void()>& Call);

  QApplication* Qt() const { return FQt; }

private:
  QApplication* FQt = nullptr;
  bool FOwnsQt = false;
  QTranslator* FQtFrench = nullptr;
};
extern TApplication* Application;

// Runs Call under the application's top-level handler.
bool Guarded(const std::function<void()>& Call);

// ---------------------------------------------------------------------------
// The screen: the application-wide cursor.
enum TCursor : int { crDefault = 0, crHourGlass = -11 };
class TScreen {
public:
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);

private:
  TCursor FCursor = crDefault;
};
extern TScreen* Screen;

// Sets the hourglass and restores the default cursor however the scope ends.
class THourGlass {
public:
  THourGlass() { Screen->SetCursor(crHourGlass); }
  ~THourGlass() { Screen->SetCursor(crDefault); }
  THourGlass(const THourGlass&) = delete;
  THourGlass& operator=(const THourGlass&) = delete;
};

// ---------------------------------------------------------------------------
// Menus. A caption's "&" marks the access letter.
class TMenuItem {
public:
  TMenuItem(std::string Name, std::string Caption) : Name(std::move(Name)), Caption(std::move(Caption)) {}
  std::string Name;
  std::string Caption;
  bool Enabled = true;
  std::function<void()> OnClick;
  std::vector<TMenuItem*> Items;  // not owned
  TMenuItem* Add(TMenuItem* Item) {
    Items.push_back(Item);
    return Item;
  }
  // Runs OnClick under the top-level handler.
  void Click();
  QAction* Action = nullptr;  // the Qt action of a command item
};

class TMainMenu {
public:
  std::vector<TMenuItem*> Items;  // menu bar entries, not owned
  TMenuItem* Add(TMenuItem* Item) {
    Items.push_back(Item);
    return Item;
  }
};

// ---------------------------------------------------------------------------
// Controls placed on a form's client area at fixed positions.
class TLabel : public QLabel {
public:
  TLabel(QWidget* Parent, const char* Name, int Left, int Top, const std::string& Caption);
  std::string Caption() const { return StdStr(text()); }
  // The label sizes itself to its text.
  void SetCaption(const std::string& Value);
};

class TButton : public QPushButton {
public:
  TButton(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height, const std::string& Caption);
  bool Default = false;
  std::function<void()> OnClick;
};

// ---------------------------------------------------------------------------
// Dropped files: the drop handle and the message that carries it.
struct TDropHandle {
  std::vector<std::string> Files;
  bool Finished = false;
};
inline constexpr unsigned WM_DROPFILES = 0x0233;
struct TWMDropFiles {
  unsigned Msg = WM_DROPFILES;
  TDropHandle* Drop = nullptr;
  long Result = -1;
};
// Index 0xFFFFFFFF asks for the count; otherwise the name of file Index ("" if none).
unsigned DragQueryFileCount(const TDropHandle* Drop);
std::string DragQueryFileName(const TDropHandle* Drop, unsigned Index);
void DragFinish(TDropHandle* Drop);
void DragAcceptFiles(TForm* Form, bool Accept);

// ---------------------------------------------------------------------------
// Forms: a top-level window with an optional menu bar over a client area that
// scrolls when its controls reach past it.
enum class TBorderStyle { bsSizeable, bsDialog };
enum class TPosition { poDesigned, poScreenCenter };

class TForm : public QWidget {
public:
  explicit TForm(const char* Name);
  ~TForm() override;

  std::string Caption() const { return StdStr(windowTitle()); }
  void SetCaption(const std::string& Value) { setWindowTitle(QStr(Value)); }
  // Outer size, frame and title bar included, once the system tells the frame.
  void SetBounds(int Left, int Top, int OuterWidth, int OuterHeight);
  // Fixed client size for dialog borders.
  void SetClientSize(int Width, int Height);
  void SetBorderStyle(TBorderStyle Style);
  TPosition Position = TPosition::poDesigned;
  // "MS Sans Serif" at the pixel height where the system has it, else Liberation
  // Sans, else the system's sans-serif.
  static QFont DesignFont(int PixelHeight, bool Bold = false);

  bool KeyPreview = false;
  // Key character; set it to 0 to consume the key.
  std::function<void(char& Key)> OnKeyPress;

  void SetMenu(TMainMenu* Menu);
  QMenuBar* MenuBar() const { return FMenuBar; }
  // Parent of the form's controls; its size follows their extent.
  QWidget* Client() const { return FClient; }
  QScrollArea* ScrollBox() const { return FScroll; }
  void UpdateScrollRange();

  // Modal show: returns when the form closes. The result is ModalResult.
  int ShowModal();
  int ModalResult = 0;
  bool Modal() const { return FModal; }
  void Close() { close(); }

  // Drop handling, switched on with DragAcceptFiles.
  virtual void WMDropFiles(TWMDropFiles& Msg);

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dragMoveEvent(QDragMoveEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

private:
  void BuildMenu(TMainMenu* Menu);
  void ApplyOuterSize();

  QMenuBar* FMenuBar = nullptr;
  QScrollArea* FScroll = nullptr;
  QWidget* FClient = nullptr;
  bool FModal = false;
  bool FFixed = false;
  int FOuterWidth = 0, FOuterHeight = 0;
  bool FOuterPending = false;
  std::function<void()> FEndModal;
};

// The local files among dropped URLs, in the order given.
std::vector<std::string> LocalFilesOf(const QList<QUrl>& Urls);
