// corvane-cli's usage errors and help, through the real binary.
#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "imaging/imageformats.h"
#include "platform/picture.h"

using cli_testing::Cli;
using cli_testing::TRun;

// Each usage error is one line naming the word at fault, then the hint to the
// help of the command it was in; status 2 and nothing on stdout.
TEST(CliUsage, ErrorsNameTheWordAtFault) {
  // One row is one run of the program. The words of args go in as they stand, so a row can hold an
  // empty value, a raw escape byte, or a number too large for 32 bits such as 99999999999, which
  // must get the same range message as 0.
  struct Case {
    std::vector<std::string> args;
    // The message leaves out the "corvane-cli: " prefix, which the loop adds. It is the text as
    // printed: the single byte 0x1B given to --filter must come back as the four characters \x1B,
    // so no raw control byte reaches the terminal. An empty command means no command was
    // recognised; "--bogus info" still expects info, although the bad option comes first.
    std::string message, command;
  } cases[] = {
      {{"exprot", "a.tga", "b.csv"}, "unknown command 'exprot' (info, export, convert)", ""},
      {{"--bogus", "info", "a.tga"}, "unknown option '--bogus'", "info"},
      {{"--"}, "no command given (info, export, convert)", ""},
      {{"export", "--formt=csv", "a.tga", "b.csv"}, "unknown option '--formt'", "export"},
      {{"export", "-Z", "a.tga", "b.csv"}, "unknown option '-Z'", "export"},
      {{"info", "--jsn", "a.tga"}, "unknown option '--jsn'", "info"},
      {{"export", "a.tga", "b.csv", "--filter", "9"}, "--filter: '9' is not one of 0..5", "export"},
      {{"export", "a.tga", "b.csv", "--filter", "1x"}, "--filter: '1x' is not one of 0..5", "export"},
      {{"export", "a.tga", "b.csv", "--filter", "\x1b[2J"}, "--filter: '\\x1B[2J' is not one of 0..5", "export"},
      {{"export", "a.tga", "b.csv", "--filter"}, "option '--filter' needs a value", "export"},
      {{"export", "-j", "0", "--to", "o", "--format", "csv", "a.tga"}, "--jobs: '0' is not one of 1..256", "export"},
      {{"export", "-j", "99999999999", "--to", "o", "--format", "csv", "a.tga"},
       "--jobs: '99999999999' is not one of 1..256",
       "export"},
      {{"export", "--to", "o", "--format", "csv,png", "a.tga"},
       "--format: 'png' is not one of csv, tab, ima, bsq, bmp",
       "export"},
      {{"export", "--to", "o", "--format", "", "a.tga"},
       "--format: no format given (csv, tab, ima, bsq, bmp)",
       "export"},
      // A format name where an input stands: never taken for a picture.
      {{"export", "--to", "o", "--format", "csv", "tab", "a.tga"},
       "'tab' is a format, not a picture: --format takes one comma-separated list, as in --format csv,tab",
       "export"},
      {{"export", "--to", "o", "--format", "bsq", "--format", "ima", "a.tga", "CSV,Bmp"},
       "'CSV,Bmp' is a format, not a picture: --format takes one comma-separated list, as in --format bsq,ima,CSV,Bmp",
       "export"},
      {{"export", "--to", "--format", "csv", "a.tga"},
       "--to: '--format' looks like an option, not a DIR (write ./--format for a file so named)",
       "export"},
      {{"export", "--to", "o", "--format", "csv", "--inputs", "--keep-folders", "a.tga"},
       "--inputs: '--keep-folders' looks like an option, not a LIST (write ./--keep-folders for a file so named)",
       "export"},
      {{"export", "--to", "o", "--format", "csv"}, "no INPUT given (INPUT... or --inputs LIST)", "export"},
      {{"export", "--to", "o", "a.tga"}, "--to requires --format", "export"},
      {{"export", "a.tga", "b.csv", "-j", "2"}, "--jobs requires --to", "export"},
      {{"export", "a.tga", "b.csv", "--inputs", "l.txt"}, "--inputs requires --to", "export"},
      {{"export", "a.tga", "b.csv", "--keep-folders", "."}, "--keep-folders requires --to", "export"},
      {{"export", "a.tga", "b.csv", "--skip-existing"}, "--skip-existing requires --to", "export"},
      {{"export", "a.tga", "b.csv", "--filter", "1", "--to", "o", "--format", "csv"},
       "--filter excludes --to",
       "export"},
      {{"export", "a.tga"}, "export expects INPUT TARGET (or --to DIR --format LIST INPUT...)", "export"},
      {{"export", "a.tga", "b.csv", "c.csv"},
       "export expects INPUT TARGET (or --to DIR --format LIST INPUT...)",
       "export"},
      {{"info"}, "info expects FILE...", "info"},
      {{"convert", "a.tga"}, "convert expects INPUT OUTPUT", "convert"},
      {{"convert", "a.tga", "b.png"}, "the output 'b.png' must end in .bmp or .tga", "convert"},
      {{"convert", "a.tga", "b.bmp", "c"}, "unexpected argument 'c' (convert takes INPUT OUTPUT)", "convert"},
  };
  // The checks are EXPECT, not ASSERT, so one wrong row doesn't hide the rows after it.
  for (const Case& c : cases) {
    TRun r = Cli(c.args);
    // Used only to label a failure with the command line that caused it.
    std::string words;
    for (const std::string& a : c.args) words += " " + a;
    // Status 2 keeps a usage error apart from a picture that could not be processed, which ends
    // with 1.
    EXPECT_EQ(r.Status, 2) << words;
    EXPECT_EQ(r.Out, "") << words;
    // Compares the whole of stderr, so an extra line fails too. With command "export" the hint
    // reads "Try 'corvane-cli export --help'"; with an empty one it is "Try 'corvane-cli --help'",
    // without a double space.
    EXPECT_EQ(r.Err, "corvane-cli: " + c.message + "\nTry 'corvane-cli " + (c.command.empty() ? "" : c.command + " ") +
                         "--help' for more information.\n")
        << words;
  }
  // Many rows pass "--to o": a refused command line must not have created its output folder. The
  // path is relative to the test's own working directory.
  EXPECT_FALSE(std::filesystem::exists("o"));
}

// Without arguments: the synopsis on stderr, as a usage error.
TEST(CliUsage, NoArgumentsPrintTheSynopsis) {
  TRun r = Cli({});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  // rfind with position 0 can match only at the start, so this is a prefix test: a message printed
  // before the synopsis would fail it.
  EXPECT_EQ(r.Err.rfind("Usage: corvane-cli info [--json] FILE...\n", 0), 0u) << r.Err;
  for (const char* form : {"corvane-cli export INPUT TARGET", "corvane-cli export --to DIR --format LIST",
                           "corvane-cli convert INPUT OUTPUT", "corvane-cli --help"})
    EXPECT_NE(r.Err.find(form), std::string::npos) << form;
}

// The help lists every extension of the registration table as it stands, what
// each output holds, examples and the exit statuses; each command has its own.
TEST(CliUsage, HelpListsFormatsOutputsAndStatuses) {
  TRun help = Cli({"--help"});
  ASSERT_EQ(help.Status, 0);
  EXPECT_EQ(help.Err, "");
  // The program ran as a separate process, so the registration table has to be filled in the
  // test's process as well before it can be compared with the help.
  CorvaneStartup();
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_FALSE(GetFileFormats().Rows().empty());
  for (const TFileFormat& row : GetFileFormats().Rows()) {
    // The spaces on both sides make the match a whole word: an extension "tif" is not satisfied by
    // " .tiff ".
    EXPECT_NE(help.Out.find(" ." + row.Extension + " "), std::string::npos) << row.Extension;
    // The newline requires the description to end its line, so a text cut short or continued is
    // noticed.
    EXPECT_NE(help.Out.find(row.Description + "\n"), std::string::npos) << row.Description;
  }
  // Pairs with CorvaneStartup, once the rows are no longer needed.
  CorvaneShutdown();
  for (const char* text : {"Examples:\n", "top-left 150 x 150", "NAMER.TAB NAMEV.TAB NAMEB.TAB",
                           "a 512-byte header, then one byte per pixel", "NAMER.BSQ NAMEV.BSQ NAMEB.BSQ", "NAME.DES",
                           "NAME.bmp", "Exit status:\n  0 ", "\n  1 ", "\n  2  a usage error"})
    EXPECT_NE(help.Out.find(text), std::string::npos) << text;

  // The texts are looked for one by one anywhere in the output, so their order here doesn't
  // matter.
  struct Sub {
    const char* command;
    std::vector<const char*> texts;
  } subs[] = {
      {"info", {"--json", "JSON Lines", "\"bits_per_sample\"", "Examples:\n", "Exit status:"}},
      {"export",
       {"--to DIR", "--format LIST", "--inputs LIST", "--keep-folders BASE", "--skip-existing", "-q,--quiet",
        "N exported, M failed, K skipped", "top-left 150 x 150", "Examples:\n", "Exit status:"}},
      {"convert", {"run-length Targa", "Examples:\n", "Exit status:"}},
  };
  // Help that was asked for goes to stdout with status 0, unlike the synopsis printed on stderr
  // when no arguments are given.
  for (const Sub& s : subs) {
    TRun r = Cli({s.command, "--help"});
    EXPECT_EQ(r.Status, 0) << s.command;
    EXPECT_NE(r.Out.find(std::string("Usage: corvane-cli ") + s.command), std::string::npos) << s.command;
    for (const char* text : s.texts) EXPECT_NE(r.Out.find(text), std::string::npos) << s.command << ": " << text;
  }
}
