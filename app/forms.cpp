/*
 * Puts a small set of forms, controls, menus and message boxes on top of Qt widgets. TApplication
 * owns or borrows the QApplication, installs the handlers for messages and beeps, and takes the
 * first form registered as the main one. Key presses pass through TQtApplication::notify to the
 * form's preview before a control sees them, and callbacks run through Guarded, so an exception
 * ends in an error box and not in Qt's event code. Closing the main form ends the event loop
 * started by Run; closing a modal one ends the loop inside ShowModal.
 */
#include "app/forms.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include <new>

#include "platform/exceptions.h"
#include "platform/gdi.h"

QString QStr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string StdStr(const QString& s) { return s.toUtf8().toStdString(); }
// File names go through the encoding Qt uses for the file system, not through QStr and StdStr,
// which are for displayed UTF-8 text. Mixing the two pairs could change the bytes of a name.
std::string FileNameFromQt(const QString& s) { return QFile::encodeName(s).toStdString(); }
QString FileNameToQt(const std::string& s) {
  return QFile::decodeName(QByteArray(s.data(), static_cast<qsizetype>(s.size())));
}

// ---------------------------------------------------------------------------
namespace {

TMessageBoxHandler& BoxHandler() {
  static TMessageBoxHandler handler;
  return handler;
}

QMessageBox::Icon IconOf(unsigned Flags) {
  // The icon sits in the second hexadecimal digit of Flags and the button set in the lowest one,
  // so each is masked out before it is compared.
  switch (Flags & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int QtMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  QMessageBox box(IconOf(Flags), QStr(Caption), QStr(Text), QMessageBox::NoButton, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
  switch (Flags & 0xF) {
    case MB_OKCANCEL:
      first = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
      second = box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
      break;
    case MB_YESNO:
      first = box.addButton(QStringLiteral("&Oui"), QMessageBox::YesRole);
      second = box.addButton(QStringLiteral("&Non"), QMessageBox::NoRole);
      break;
    default: first = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  }
  box.setDefaultButton(first);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  unsigned kind = Flags & 0xF;
  if (clicked == first) return kind == MB_YESNO ? IDYES : IDOK;
  if (clicked == second) return kind == MB_YESNO ? IDNO : IDCANCEL;
  // Neither button was used. A box with only OK still answers OK; the others answer Cancel, even
  // the Yes/No one, so callers should not take "not IDNO" for a yes.
  return kind == MB_OK ? IDOK : IDCANCEL;
}

// The platform's message dialog, drawn by Qt with the French captions.
int QtMessageDlg(const std::string& Text, TMsgDlgType Type, unsigned Buttons) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::string caption;
  switch (Type) {
    case TMsgDlgType::mtWarning: icon = QMessageBox::Warning, caption = "Avertissement"; break;
    case TMsgDlgType::mtError: icon = QMessageBox::Critical, caption = "Erreur"; break;
    case TMsgDlgType::mtInformation: icon = QMessageBox::Information, caption = "Information"; break;
    case TMsgDlgType::mtConfirmation: icon = QMessageBox::Question, caption = "Confirmation"; break;
    case TMsgDlgType::mtCustom: caption = Application ? Application->Title : std::string(); break;
  }
  QMessageBox box(icon, QStr(caption), QStr(Text), QMessageBox::NoButton, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  struct Choice {
    unsigned Button;
    const char* Caption;
    int Result;
    QMessageBox::ButtonRole Role;
  };
  // The order of this table is the order in which buttons are added, and the first one made
  // becomes the default. With mbCancel and mbNo asked for, "Non" is the default whichever bit is
  // higher.
  static const Choice choices[] = {{mbYes, "&Oui", mrYes, QMessageBox::YesRole},
                                   {mbNo, "&Non", mrNo, QMessageBox::NoRole},
                                   {mbOK, "OK", mrOk, QMessageBox::AcceptRole},
                                   {mbCancel, "Annuler", mrCancel, QMessageBox::RejectRole},
                                   {mbAbort, "&Abandonner", mrAbort, QMessageBox::RejectRole},
                                   {mbRetry, "&Réessayer", mrRetry, QMessageBox::AcceptRole},
                                   {mbIgnore, "&Ignorer", mrIgnore, QMessageBox::AcceptRole}};
  std::vector<std::pair<QAbstractButton*, int>> made;
  for (const Choice& c : choices)
    if (Buttons & c.Button) made.emplace_back(box.addButton(QString::fromUtf8(c.Caption), c.Role), c.Result);
  // With no known button asked for, the box still gets an OK, so that it can be answered and
  // made.front() below exists.
  if (made.empty()) made.emplace_back(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole), mrOk);
  box.setDefaultButton(static_cast<QPushButton*>(made.front().first));
  box.exec();
  for (auto& [button, result] : made)
    if (box.clickedButton() == button) return result;
  // Closed without a button: the Cancel answer where there is one.
  return (Buttons & mbCancel) ? mrCancel : mrNone;
}

// Exceptions must not cross Qt's event dispatch: the top-level handler takes them.
class TQtApplication : public QApplication {
public:
  TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* Receiver, QEvent* Event) override {
    try {
      if (Event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(Receiver);
        // Receivers that are not widgets, and widgets in a window that is not a TForm, such as a
        // message box, skip the hook.
        if (auto* form = widget ? dynamic_cast<TForm*>(widget->window()) : nullptr) {
          // True means the form has used the key, and the control with the focus never gets it.
          if (FormKeyHook(form, static_cast<QKeyEvent*>(Event))) return true;
        }
      }
      return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
      if (Application) Application->HandleException(e);
    } catch (...) {
      if (Application) Application->HandleUnknownException();
    }
    return false;
  }
  // A pointer, because the hook works on TForm members and is defined further down; TApplication
  // sets it on construction and clears it on destruction.
  static bool (*FormKeyHook)(TForm*, QKeyEvent*);
};
bool (*TQtApplication::FormKeyHook)(TForm*, QKeyEvent*) = nullptr;

std::vector<TForm*>& AllForms() {
  static std::vector<TForm*> forms;
  return forms;
}

}  // namespace

void SetMessageBoxHandler(TMessageBoxHandler Handler) { BoxHandler() = std::move(Handler); }

int ShowMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  if (BoxHandler()) return BoxHandler()(Text, Caption, Flags);
  return QtMessageBox(Text, Caption, Flags);
}

// ---------------------------------------------------------------------------
TApplication* Application = nullptr;
static TScreen gScreen;
TScreen* Screen = &gScreen;

// Takes the last path component up to its first dot, with a capital first and small letters after:
// "/opt/bin/CORVANE.qt.bin" gives "Corvane". Only ASCII letters change, so UTF-8 bytes pass
// through as they are.
std::string TitleFromProgramName(const std::string& ProgramPath) {
  auto slash = ProgramPath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? ProgramPath : ProgramPath.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (i == 0 && c >= 'a' && c <= 'z') name[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') name[i] = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

static bool PreviewFormKey(TForm* Form, QKeyEvent* Event);

TApplication::TApplication(int& argc, char** argv) {
  Title = TitleFromProgramName(argc > 0 && argv && argv[0] ? argv[0] : "corvane");
  // A QApplication that already exists is borrowed and stays alive after this object. It does not
  // have the notify override, so key preview and the catching of exceptions there apply only to
  // the one created below.
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    FQt = existing;
  } else {
    // Qt keeps the reference to argc and the argv pointer, so both must outlive the application
    // object.
    FQt = new TQtApplication(argc, argv);
    FOwnsQt = true;
  }
  // Without Debian's Qt translations the English texts stay.
  FQtFrench = new QTranslator;
  if (FQtFrench->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    FQt->installTranslator(FQtFrench);
  TQtApplication::FormKeyHook = &PreviewFormKey;
  // The end of the program is decided in TForm::closeEvent, by the main form alone; hiding the
  // last window must not end it.
  FQt->setQuitOnLastWindowClosed(false);
  Application = this;
  // Readers run on the loading thread: what they ask or ring is done on the
  // window's thread, which waits in its event loop meanwhile.
  SetMessageDlgHandler([](const std::string& Text, TMsgDlgType Type, unsigned Buttons) {
    // A blocking queued call to one's own thread would deadlock, hence the direct call here. From
    // another thread the call below waits until the user has answered, which is why capturing the
    // locals by reference works.
    if (QThread::currentThread() == qApp->thread()) return QtMessageDlg(Text, Type, Buttons);
    int result = mrNone;
    QMetaObject::invokeMethod(
        qApp, [&] { result = QtMessageDlg(Text, Type, Buttons); }, Qt::BlockingQueuedConnection);
    return result;
  });
  SetBeepHandler([] {
    // Runs at once on the window's thread and is queued from another one. Unlike the question
    // above it needs no answer, so the caller does not wait.
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::AutoConnection);
  });
}

TApplication::~TApplication() {
  // The handlers go first, since they use qApp. The translator is removed before it is deleted,
  // and the QApplication goes last because the steps before it still need it.
  SetMessageDlgHandler(nullptr);
  SetBeepHandler(nullptr);
  TQtApplication::FormKeyHook = nullptr;
  if (Application == this) Application = nullptr;
  FQt->removeTranslator(FQtFrench);
  delete FQtFrench;
  if (FOwnsQt) delete FQt;
}

void TApplication::RegisterForm(TForm* Form) {
  // Later forms leave MainForm as it is, so the order in which forms are constructed decides which
  // one ends the program when closed.
  if (!MainForm) MainForm = Form;
}

int TApplication::Run() {
  if (!MainForm) return 0;
  MainForm->show();
  return FQt->exec();
}

void TApplication::Terminate() { FQt->quit(); }

void TApplication::HandleException(const std::exception& E) {
  std::string text;
  // The what() text of bad_alloc is the library's own wording, so a readable message replaces it.
  if (dynamic_cast<const std::bad_alloc*>(&E)) text = "Mémoire insuffisante";
  else text = E.what();
  ShowMessageBox(MessageForDisplay(text), Title, MB_OK | MB_ICONERROR);
}

void TApplication::HandleUnknownException() {
  ShowMessageBox(MessageForDisplay("Exception inconnue"), Title, MB_OK | MB_ICONERROR);
}

// True when Call came back normally, false when it threw and the error box has already been shown.
// A caller that gets false need not report the error again.
bool TApplication::Guard(const std::function<void()>& Call) {
  try {
    Call();
    return true;
  } catch (const std::exception& e) { HandleException(e); } catch (...) {
    HandleUnknownException();
  }
  return false;
}

bool Guarded(const std::function<void()>& Call) {
  // Without an Application there is nobody to show the error, so the exception goes on to the
  // caller.
  if (Application) return Application->Guard(Call);
  Call();
  return true;
}

void TScreen::SetCursor(TCursor Value) {
  // Qt keeps override cursors on a stack. Leaving early when nothing changes keeps each push
  // paired with one pop: setting crHourGlass twice and then another cursor once restores the
  // pointer.
  if (Value == FCursor) return;
  // Without a graphical application only the value is remembered.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (FCursor == crHourGlass) QGuiApplication::restoreOverrideCursor();
    if (Value == crHourGlass) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  FCursor = Value;
}

// ---------------------------------------------------------------------------
void TMenuItem::Click() {
  if (Enabled && OnClick) Guarded(OnClick);
}

TLabel::TLabel(QWidget* Parent, const char* Name, int Left, int Top, const std::string& Caption) : QLabel(Parent) {
  setObjectName(QString::fromLatin1(Name));
  setTextFormat(Qt::PlainText);
  move(Left, Top);
  SetCaption(Caption);
}

// The label takes the size of its new text, so a caption change can alter the form's scroll range.
// That range is updated only for a label placed directly on the client widget.
void TLabel::SetCaption(const std::string& Value) {
  setText(QStr(Value));
  adjustSize();
  // A longer text must not be cut at the client area's old extent.
  if (auto* form = dynamic_cast<TForm*>(window()); form && parentWidget() == form->Client()) form->UpdateScrollRange();
}

TButton::TButton(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height,
                 const std::string& Caption)
    : QPushButton(QStr(Caption), Parent) {
  setObjectName(QString::fromLatin1(Name));
  setGeometry(Left, Top, Width, Height);
  connect(this, &QPushButton::clicked, [this] {
    if (OnClick) Guarded(OnClick);
  });
}

// ---------------------------------------------------------------------------
unsigned DragQueryFileCount(const TDropHandle* Drop) { return Drop ? static_cast<unsigned>(Drop->Files.size()) : 0; }

// An index past the end, or a null Drop, gives an empty name instead of reading outside the list.
std::string DragQueryFileName(const TDropHandle* Drop, unsigned Index) {
  if (!Drop || Index >= Drop->Files.size()) return std::string();
  return Drop->Files[Index];
}

void DragFinish(TDropHandle* Drop) {
  if (Drop) Drop->Finished = true;
}

void DragAcceptFiles(TForm* Form, bool Accept) { Form->setAcceptDrops(Accept); }

// Links to anything but local files are left out, so the result can be shorter than Urls, or
// empty.
std::vector<std::string> LocalFilesOf(const QList<QUrl>& Urls) {
  std::vector<std::string> files;
  for (const QUrl& url : Urls)
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.push_back(FileNameFromQt(url.toLocalFile()));
  return files;
}

// ---------------------------------------------------------------------------
TForm::TForm(const char* Name) : QWidget(nullptr) {
  setObjectName(QString::fromLatin1(Name));
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FScroll = new QScrollArea(this);
  FScroll->setFrameShape(QFrame::NoFrame);
  // The client widget keeps its own size, which UpdateScrollRange sets from the controls on it. A
  // window smaller than that gets scroll bars.
  FScroll->setWidgetResizable(false);
  FScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FScroll->horizontalScrollBar()->setTracking(true);
  FScroll->verticalScrollBar()->setTracking(true);
  FClient = new QWidget;
  FClient->setObjectName(QStringLiteral("client"));
  FScroll->setWidget(FClient);
  layout->addWidget(FScroll);

  // The system's button face colour behind every control.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  FScroll->viewport()->setAutoFillBackground(false);
  FClient->setAutoFillBackground(false);
  setFont(DesignFont(11));

  AllForms().push_back(this);
  // A form made before the TApplication is not registered and cannot become its main form.
  if (Application) Application->RegisterForm(this);
}

TForm::~TForm() {
  std::erase(AllForms(), this);
  // Leaves no dangling MainForm behind; a form registered later may then take the place.
  if (Application && Application->MainForm == this) Application->MainForm = nullptr;
}

QFont TForm::DesignFont(int PixelHeight, bool Bold) {
  // The search runs once and its result serves all later fonts. It needs the QApplication, so no
  // font may be asked for before that exists.
  static const QString family = [] {
    // Liberation Sans stands in where the original is missing: its widths are close
    // enough that the forms' texts fit where they were placed.
    const QStringList families = QFontDatabase::families();
    for (const char* wanted : {"MS Sans Serif", "Liberation Sans"})
      if (families.contains(QLatin1String(wanted), Qt::CaseInsensitive)) return QString::fromLatin1(wanted);
    QFont probe;
    probe.setStyleHint(QFont::SansSerif);
    probe.setFamily(QStringLiteral("Sans Serif"));
    return QFontInfo(probe).family();
  }();
  QFont font(family);
  font.setPixelSize(PixelHeight);
  font.setBold(Bold);
  return font;
}

// The size given includes the window frame, whose thickness is not known until the window is on
// screen. The full size is used for now, and ApplyOuterSize corrects it later.
void TForm::SetBounds(int Left, int Top, int OuterWidth, int OuterHeight) {
  move(Left, Top);
  resize(OuterWidth, OuterHeight);
  FOuterWidth = OuterWidth, FOuterHeight = OuterHeight;
  FOuterPending = true;
}

void TForm::ApplyOuterSize() {
  if (!FOuterPending) return;
  QSize frame = frameGeometry().size() - geometry().size();
  // A frame of zero means the window manager has not reported it yet, so the request stays
  // pending. With an outer size of 400 x 300 and a frame adding 8 and 30, the inner size becomes
  // 392 x 270.
  if (frame.width() > 0 || frame.height() > 0) {
    resize(std::max(1, FOuterWidth - frame.width()), std::max(1, FOuterHeight - frame.height()));
    FOuterPending = false;
  }
}

void TForm::SetClientSize(int Width, int Height) {
  if (FFixed) setFixedSize(Width, Height);
  else resize(Width, Height);
}

void TForm::SetBorderStyle(TBorderStyle Style) {
  if (Style == TBorderStyle::bsDialog) {
    FFixed = true;
    // Changing the flags hides a window that is already shown, so the style belongs before show().
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Freezes the size the form has now; SetClientSize can still change it afterwards, since it
    // sets a new fixed size when FFixed is true.
    setFixedSize(size());
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  } else {
    FFixed = false;
    setWindowFlags(Qt::Window);
  }
}

void TForm::SetMenu(TMainMenu* Menu) { BuildMenu(Menu); }

void TForm::BuildMenu(TMainMenu* Menu) {
  if (!FMenuBar) {
    FMenuBar = new QMenuBar(this);
    FMenuBar->setNativeMenuBar(false);
    static_cast<QVBoxLayout*>(layout())->setMenuBar(FMenuBar);
  }
  // The bar is reused and emptied, so a menu can be set again. The actions keep plain pointers to
  // the menu items, which must live as long as the entries do.
  FMenuBar->clear();
  for (TMenuItem* top : Menu->Items) {
    if (top->Items.empty()) {
      QAction* a = FMenuBar->addAction(QStr(top->Caption));
      a->setObjectName(QStr(top->Name));
      top->Action = a;
      connect(a, &QAction::triggered, [top] { top->Click(); });
      continue;
    }
    QMenu* menu = FMenuBar->addMenu(QStr(top->Caption));
    menu->setObjectName(QStr(top->Name));
    top->Action = menu->menuAction();
    for (TMenuItem* item : top->Items) {
      QAction* a = menu->addAction(QStr(item->Caption));
      a->setObjectName(QStr(item->Name));
      a->setEnabled(item->Enabled);
      item->Action = a;
      connect(a, &QAction::triggered, [item] { item->Click(); });
    }
  }
}

void TForm::UpdateScrollRange() {
  QRect extent;
  for (QObject* child : FClient->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // isHidden() is false for a control whose form is merely not shown yet, so the range can be
    // computed before the first show.
    if (w && !w->isHidden()) extent |= w->geometry();
  }
  // QRect::right() is the last column inside, hence the 1: a label at 10 with width 50 ends at 59
  // and needs 60. Without controls the empty rectangle gives -1, and the size is 0.
  FClient->resize(std::max(0, extent.right() + 1), std::max(0, extent.bottom() + 1));
}

int TForm::ShowModal() {
  ModalResult = 0;
  FModal = true;
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  QEventLoop loop;
  // Holds a reference to the local loop, so it must be cleared before this method returns;
  // closeEvent calls it whenever it is set.
  FEndModal = [&loop] { loop.quit(); };
  // A form closed while it was being shown has had its close event already, and nothing would end
  // the loop.
  if (isVisible()) loop.exec(QEventLoop::DialogExec);
  FEndModal = nullptr;
  FModal = false;
  hide();
  setWindowModality(Qt::NonModal);
  // ModalResult was reset at the start, so 0 means that no answer was set, as when the title bar's
  // button closes the form. That counts as Cancel.
  return ModalResult ? ModalResult : mrCancel;
}

// Does nothing, so files dropped on a form that keeps this version are taken without effect.
void TForm::WMDropFiles(TWMDropFiles&) {}

// The character a key press gives, as the form's key handler sees it; 0 for none.
static char KeyCharOf(const QKeyEvent* Event) {
  switch (Event->key()) {
    case Qt::Key_Escape: return 27;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Backspace: return 8;
    default: break;
  }
  QString text = Event->text();
  // Only a single ASCII character counts: "a" gives 97, while "é" or a key without text gives 0
  // and does not reach OnKeyPress.
  if (text.size() == 1 && text[0].unicode() > 0 && text[0].unicode() < 128) return static_cast<char>(text[0].unicode());
  return 0;
}

// Runs before any control of the form sees the key: the form's key preview, then
// Enter for the default button.
static bool PreviewFormKey(TForm* Form, QKeyEvent* Event) {
  char key = KeyCharOf(Event);
  if (Form->KeyPreview && Form->OnKeyPress && key) {
    Guarded([&] { Form->OnKeyPress(key); });
    // The key was not 0 before the call, so a 0 now comes from the handler, which clears it to
    // keep the key from the controls.
    if (key == 0) return true;
  }
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    // A push button that has the focus gets Enter itself, before any default button.
    if (focused && focused->window() == Form) return false;
    for (TButton* b : Form->findChildren<TButton*>()) {
      if (b->Default && b->isVisible() && b->isEnabled()) {
        // Goes through the clicked signal, so the button's OnClick runs guarded, as for a mouse
        // click.
        b->click();
        return true;
      }
    }
  }
  return false;
}

void TForm::keyPressEvent(QKeyEvent* Event) {
  char key = KeyCharOf(Event);
  // With KeyPreview on, the hook has already called the handler for this key. Without it, the
  // handler sees the keys that reach the form itself.
  if (!KeyPreview && OnKeyPress && key) Guarded([&] { OnKeyPress(key); });
  QWidget::keyPressEvent(Event);
}

void TForm::closeEvent(QCloseEvent* Event) {
  Event->accept();
  // Ends the loop in ShowModal, which then hides the form and returns the result. It comes before
  // the main form check because both can apply to one form.
  if (FEndModal) FEndModal();
  if (Application && Application->MainForm == this) Application->Terminate();
}

void TForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // Controls may have been added or resized since construction, so the client's extent is measured
  // again at each show.
  UpdateScrollRange();
  if (Position == TPosition::poScreenCenter) {
    if (QScreen* s = screen()) {
      QRect area = s->availableGeometry();
      QSize outer = frameGeometry().size();
      move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    }
  }
  if (FOuterPending) {
    QPointer<TForm> self(this);
    // The frame may not be known yet during the show event, so the correction waits for the event
    // loop. If the frame is still zero then, moveEvent tries again.
    QTimer::singleShot(0, this, [self] {
      if (self) self->ApplyOuterSize();
    });
  }
}

// A window manager tells the frame late, when it has placed the window.
void TForm::moveEvent(QMoveEvent* Event) {
  QWidget::moveEvent(Event);
  if (FOuterPending && isVisible()) ApplyOuterSize();
}

void TForm::dragEnterEvent(QDragEnterEvent* Event) {
  // One local file among the dragged items is enough. The same test is repeated while the drag
  // moves, so both events give the source the same answer.
  if (acceptDrops() && Event->mimeData()->hasUrls() && !LocalFilesOf(Event->mimeData()->urls()).empty())
    Event->acceptProposedAction();
  else Event->ignore();
}

void TForm::dragMoveEvent(QDragMoveEvent* Event) {
  if (acceptDrops() && Event->mimeData()->hasUrls() && !LocalFilesOf(Event->mimeData()->urls()).empty())
    Event->acceptProposedAction();
  else Event->ignore();
}

void TForm::dropEvent(QDropEvent* Event) {
  std::vector<std::string> files;
  if (acceptDrops() && Event->mimeData()->hasUrls()) files = LocalFilesOf(Event->mimeData()->urls());
  if (files.empty()) {
    Event->ignore();
    return;
  }
  Event->acceptProposedAction();
  // Handled once the drag has ended, so the source is not kept waiting by a load
  // or by an error box.
  QPointer<TForm> self(this);
  // The names are copied into the timer's function because the event and its data are gone when it
  // runs. The form may be gone too, hence the check of self.
  QTimer::singleShot(0, this, [self, files] {
    if (!self) return;
    // This handle lives only until WMDropFiles returns, so a form must copy the names it wants to
    // keep.
    TDropHandle drop{files, false};
    TWMDropFiles msg;
    msg.Drop = &drop;
    Guarded([&] { self->WMDropFiles(msg); });
  });
}
