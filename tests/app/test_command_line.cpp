// The desktop program's command line: the parse, the display check, and the real
// program's help, version, no-display line and picture given at start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "app_testing.h"
#include "platform/graphics.h"
#include "support/testing.h"

using app_testing::RunShell;
using app_testing::ShellQuote;
using TAction = TCommandLine::TAction;

// Each row holds the words without a program name. Two rows pin the end of options: after "--"
// even "--help" is a file name, and a lone "-" is a file name too.
TEST(CommandLine, WordsGiveTheActionTheFileOrTheMessage) {
  struct Case {
    std::vector<std::string> Words;
    TAction Action;
    std::string File, Error;
  };
  const Case cases[] = {
      {{}, TAction::Run, "", ""},
      {{"p.bmp"}, TAction::Run, "p.bmp", ""},
      {{"dir with space/Ü.tif"}, TAction::Run, "dir with space/Ü.tif", ""},
      {{"--help"}, TAction::Help, "", ""},
      {{"-h"}, TAction::Help, "", ""},
      {{"p.bmp", "--version"}, TAction::Version, "", ""},
      // Help wins over a word that is wrong.
      {{"-x", "--help"}, TAction::Help, "", ""},
      {{"--", "--help"}, TAction::Run, "--help", ""},
      {{"--", "-p.bmp"}, TAction::Run, "-p.bmp", ""},
      {{"-"}, TAction::Run, "-", ""},
      {{"-x"}, TAction::Error, "", "corvane: unknown option '-x' (see corvane --help)"},
      {{"p.bmp", "--verbose"}, TAction::Error, "", "corvane: unknown option '--verbose' (see corvane --help)"},
      {{"a.bmp", "b.bmp"},
       TAction::Error,
       "",
       "corvane: one picture at a time: 'b.bmp' follows 'a.bmp' (see corvane --help)"},
  };
  for (const Case& c : cases) {
    std::string words;
    // Brackets show where each word begins and ends in a failure message, so a name with spaces
    // still reads as one word.
    for (const std::string& w : c.Words) words += "[" + w + "]";
    TCommandLine line = ParseCommandLine(c.Words);
    EXPECT_EQ(line.Action, c.Action) << words;
    // The file is compared for Run alone. The row "p.bmp --version" lists no file, and the parser
    // may leave one there without failing.
    if (c.Action == TAction::Run) { EXPECT_EQ(line.File, c.File) << words; }
    EXPECT_EQ(line.Error, c.Error) << words;
  }
}

namespace {

// Sets or clears an environment variable for a scope.
class ScopedEnv {
public:
  // The old value is copied into a string before the change, because setenv may invalidate what
  // getenv returned. A null Value removes the variable, while "" keeps it set but empty.
  ScopedEnv(const char* Name, const char* Value) : FName(Name) {
    if (const char* old = std::getenv(Name)) FOld = old;
    if (Value) setenv(Name, Value, 1);
    else unsetenv(Name);
  }
  // Restoring in the destructor also covers a test that leaves early. Nested scopes on one
  // variable unwind in reverse order, so the outermost puts back the first value.
  ~ScopedEnv() {
    if (FOld) setenv(FName, FOld->c_str(), 1);
    else unsetenv(FName);
  }

private:
  // The pointer is kept, not the text, so the name must outlive the object; string literals do.
  const char* FName;
  // Empty means the variable did not exist, which differs from existing with an empty value; the
  // destructor needs to tell them apart.
  std::optional<std::string> FOld;
};

}  // namespace

TEST(CommandLine, ADisplayIsAVariableThatIsSetOrAPlatformOption) {
  // All three are cleared first, so that the desktop the tests run on cannot decide the answers.
  ScopedEnv display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), platform("QT_QPA_PLATFORM", nullptr);
  EXPECT_FALSE(DisplayAvailable({}));
  // Behind "--" the word "-platform" is a file name, so it does not count as the option.
  EXPECT_FALSE(DisplayAvailable({"p.bmp", "--", "-platform"}));
  EXPECT_TRUE(DisplayAvailable({"-platform", "offscreen", "p.bmp"}));
  EXPECT_TRUE(DisplayAvailable({"--platform", "offscreen"}));
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    {
      // The inner block ends before the next value is set, so the empty value is undone first and
      // each turn starts and ends with the variable unset.
      ScopedEnv empty(name, "");
      EXPECT_FALSE(DisplayAvailable({})) << name << " empty";
    }
    // Only QT_QPA_PLATFORM starts with Q and takes a platform name; the other two take a display
    // name such as ":0".
    ScopedEnv set(name, name[0] == 'Q' ? "offscreen" : ":0");
    EXPECT_TRUE(DisplayAvailable({})) << name;
  }
}

namespace {

// Clears the variables for the child alone and leaves this process as it is. The trailing space
// lets the program's path follow directly.
const std::string kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";

std::string Gui() { return ShellQuote(CORVANE_GUI_PATH); }

}  // namespace

TEST(CommandLine, HelpAndVersionPrintWithoutADisplay) {
  int status = -1;
  std::string help = RunShell(kNoDisplay + Gui() + " --help 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(help, UsageText());
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // line of the help.
  EXPECT_EQ(help.rfind("Usage: corvane [FILE]\n", 0), 0u) << help;
  std::string version = RunShell(kNoDisplay + Gui() + " --version 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(version, std::string("corvane ") + CORVANE_VERSION + "\n");
}

TEST(CommandLine, WithoutADisplayOneLineAndStatus1) {
  int status = -1;
  // Standard error only, standard output dropped.
  std::string err = RunShell(kNoDisplay + Gui() + " picture.bmp 2>&1 >/dev/null", &status);
  // The status is the raw wait status, where exit code 1 is stored as 256 on Linux, so the code
  // must be extracted. A plain comparison with 0 works for success.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, std::string(NoDisplayMessage) + "\n");
  std::string out = RunShell(kNoDisplay + Gui() + " 2>/dev/null", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "");
}

TEST(CommandLine, AWrongWordIsNamedWithStatus2) {
  int status = -1;
  // The order of the redirections matters: standard error takes the pipe first, then standard
  // output is dropped. Swapped, both would be dropped. The offscreen platform rules out a missing
  // display as the cause of the failure.
  std::string err = RunShell("QT_QPA_PLATFORM=offscreen " + Gui() + " --frobnicate 2>&1 >/dev/null", &status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(err.find("corvane: unknown option '--frobnicate' (see corvane --help)\n"), std::string::npos) << err;
}

TEST(CommandLine, TheFileGivenIsOpenedOnceTheWindowShows) {
  testing_support::TempDir dir;
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  // Unequal, unusual sides make the label's "61 x 37" point to this picture and would show width
  // and height swapped.
  bitmap.SetSize(61, 37);
  std::string picture = dir.file("start picture.bmp");
  bitmap.SaveToFile(picture);
  const std::string run =
      "QT_QPA_PLATFORM=offscreen CORVANE_AUTOTEST_SHOT=" + ShellQuote(dir.file("shot.png")) + " " + Gui() + " ";
  int status = -1;
  std::string out = RunShell(run + ShellQuote(picture) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("label: 61 x 37\n"), std::string::npos) << out;

  // A file that fails: the usual box, after the window has painted; the window stays empty.
  std::string missing = dir.file("missing.bmp");
  out = RunShell(run + ShellQuote(missing) + " 2>/dev/null", &status);
  size_t painted = out.find("window-painted\n");
  size_t box = out.find("box: Impossible d'ouvrir le fichier " + missing + ".\n");
  // Both must be found before they are compared: npos is the largest size_t, so a missing box
  // would otherwise pass as coming after the paint.
  ASSERT_NE(painted, std::string::npos) << out;
  ASSERT_NE(box, std::string::npos) << out;
  EXPECT_LT(painted, box) << out;
  EXPECT_NE(out.find("label: 0 x 0\n"), std::string::npos) << out;
}
