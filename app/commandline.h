#pragma once
// The desktop program's command line: `corvane [FILE]`, --help, --version, and
// the check that there is a display to open the window on.
#include <string>
#include <vector>

struct TCommandLine {
  enum class TAction { Run, Help, Version, Error };
  TAction Action = TAction::Run;
  std::string File;   // opened once the window shows; empty for none
  std::string Error;  // the whole message, for TAction::Error
};

// Words after the program's name. --help and --version win wherever they stand
// before "--"; Qt's own options (-platform, -style...) must be taken out first,
// as QApplication does.
TCommandLine ParseCommandLine(const std::vector<std::string>& Words);

std::string UsageText();
std::string VersionText();

// True when Qt has somewhere to open a window: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM set and not empty, or a -platform option among Words.
bool DisplayAvailable(const std::vector<std::string>& Words);
extern const char* const NoDisplayMessage;
