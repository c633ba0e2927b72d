/*
 * Turns the program's words into an action, a file name or a complete error message, and tells
 * beforehand whether a window could open. Nothing here prints or exits; the caller acts on the
 * returned TCommandLine or text. Parsing takes two passes over the same words, one for help and
 * version, then one for the file and the errors.
 */
#include "app/commandline.h"

#include <cstdlib>

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "?"
#endif

const char* const NoDisplayMessage = "corvane: no display (set DISPLAY, or use corvane-cli for the same job)";

static bool IsHelp(const std::string& Word) { return Word == "--help" || Word == "-h"; }

TCommandLine ParseCommandLine(const std::vector<std::string>& Words) {
  TCommandLine line;
  for (const std::string& w : Words) {
    // This pass runs first so that help wins over a mistake: "a.bmp b.bmp --help" gives Help, not
    // the error about two pictures.
    if (w == "--") break;
    if (IsHelp(w)) {
      line.Action = TCommandLine::TAction::Help;
      return line;
    }
    if (w == "--version") {
      line.Action = TCommandLine::TAction::Version;
      return line;
    }
  }
  bool options = true;
  for (const std::string& w : Words) {
    if (options && w == "--") {
      options = false;
      continue;
    }
    // A lone "-" has size 1 and so passes as a file name. After "--" options is false, and
    // "-x.bmp" is a name as well.
    if (options && w.size() > 1 && w[0] == '-') {
      line.Action = TCommandLine::TAction::Error;
      line.Error = "corvane: unknown option '" + w + "' (see corvane --help)";
      return line;
    }
    if (!line.File.empty()) {
      line.Action = TCommandLine::TAction::Error;
      line.Error = "corvane: one picture at a time: '" + w + "' follows '" + line.File + "' (see corvane --help)";
      return line;
    }
    line.File = w;
  }
  return line;
}

std::string UsageText() {
  return "Usage: corvane [FILE]\n"
         "Shows a picture with its size; Fichiers > Autre format writes its pixel values\n"
         "as files (CSV or TAB tables of the top-left 150 x 150 pixels, IMA or BSQ\n"
         "bands, one file per channel R, V, B) or as a Windows bitmap.\n"
         "\n"
         "  FILE           a picture to open once the window shows\n"
         "  -h, --help     print this help and exit\n"
         "  --version      print the version and exit\n"
         "  --             the words after it are file names, even those starting with -\n"
         "\n"
         "Qt's own options (-platform, -style, ...) are accepted too.\n"
         "Without a display, corvane-cli does the same job from the command line\n"
         "(corvane-cli --help).\n"
         "\n"
         "Exit status: 0 once the window is closed, 1 without a display, 2 for a\n"
         "command-line error.\n";
}

std::string VersionText() { return "corvane " CORVANE_VERSION "\n"; }

static bool Set(const char* Name) {
  const char* value = std::getenv(Name);
  // A variable set to an empty string counts as not set.
  return value && *value;
}

bool DisplayAvailable(const std::vector<std::string>& Words) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
  for (const std::string& w : Words) {
    if (w == "--") break;
    // Qt reads -platform and --platform alike.
    std::string option = w.rfind("--", 0) == 0 ? w.substr(1) : w;
    // The comparison needs the whole word: "--platform" has lost one dash by now and matches,
    // while "-platform" is compared as it stands.
    if (option == "-platform") return true;
  }
  return false;
}
