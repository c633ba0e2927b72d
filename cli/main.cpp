// corvane-cli: the command-line front end (info, export, convert).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/convert.h"
#include "cli/export.h"
#include "cli/help.h"
#include "cli/info.h"
#include "cli/usage.h"
#include "export/exporter.h"
#include "export/outputfile.h"
#include "imaging/imageformats.h"

namespace {
const char* const kCommands[] = {"info", "export", "convert"};

// The picture services, up before parsing since the help lists the formats read.
struct TServices {
  TServices() { CorvaneStartup(); }
  ~TServices() { CorvaneShutdown(); }
};

// The command the words name, for the hint: the first word that is not an option.
std::string CommandIn(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    for (const char* c : kCommands)
      if (std::strcmp(argv[i], c) == 0) return c;
    break;
  }
  return std::string();
}

int UsageError(const std::string& Command, const std::string& Message) {
  std::fflush(stdout);
  std::fprintf(stderr, "corvane-cli: %s\nTry 'corvane-cli %s--help' for more information.\n", Message.c_str(),
               Command.empty() ? "" : (Command + " ").c_str());
  return 2;
}

// Help and version end with status 0; the rest are usage errors.
int ParseFailure(const CLI::App& App, const CLI::ParseError& Error, const std::string& Command) {
  if (Error.get_exit_code() == 0) return App.exit(Error);
  const std::string text = Error.what();
  // "--to: 1 required DIR missing", said plainly.
  const size_t colon = text.find(": ");
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&Error) && colon != std::string::npos && text.ends_with(" missing"))
    return UsageError(Command, "option " + Quoted(text.substr(0, colon)) + " needs a value");
  return UsageError(Command, text);
}
}  // namespace

int main(int argc, char** argv) {
  // Without arguments: the synopsis, as a usage error, so that a script whose
  // command word came out empty fails.
  if (argc < 2) {
    std::fputs(ShortUsage().c_str(), stderr);
    return 2;
  }
  TServices services;

  CLI::App app{"Corvane: turns picture files into files of pixel values", "corvane-cli"};
  app.set_version_flag("--version", std::string("corvane-cli ") + CORVANE_VERSION);
  app.require_subcommand(0, 1);
  app.allow_extras();  // unknown words are reported by name below
  app.footer(MainHelpFooter);
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  std::vector<std::string> infoFiles;
  bool json = false;
  CLI::App* info = app.add_subcommand("info", "Load each picture and print its size, pixel format and class");
  info->allow_extras();
  info->group("Commands");
  info->add_option("FILE", infoFiles, "Picture files")->option_text("...");
  info->add_flag("--json", json, "One JSON object per line (JSON Lines) instead of text");
  info->footer(InfoHelpFooter);

  TExportCommand exportCommand;
  CLI::App* exp =
      app.add_subcommand("export", "Export pictures' pixel values: INPUT TARGET, or --to DIR --format LIST INPUT...");
  exp->allow_extras();
  exp->group("Commands");
  DeclareExportOptions(*exp, exportCommand);
  exp->footer(ExportHelpFooter);

  std::string convertIn, convertOut;
  CLI::App* conv = app.add_subcommand("convert", "Write a picture as a Windows bitmap (.bmp) or Targa file (.tga)");
  conv->allow_extras();
  conv->group("Commands");
  conv->add_option("INPUT", convertIn, "Picture file")->option_text(" ");
  conv->add_option("OUTPUT", convertOut, "Output file ending in .bmp or .tga")->option_text(" ");
  conv->footer(ConvertHelpFooter);

  const std::string command = CommandIn(argc, argv);
  try {
    app.parse(argc, argv);
    for (const std::string& word : app.remaining()) {
      if (word == "--") continue;
      if (word.size() > 1 && word[0] == '-')
        throw TUsageError("unknown option " + Quoted(word.substr(0, word.find('='))));
      throw TUsageError("unknown command " + Quoted(word) + " (info, export, convert)");
    }
    if (!*info && !*exp && !*conv) throw TUsageError("no command given (info, export, convert)");
    if (*info) {
      RefuseExtras(*info, "info takes FILE...");
      if (infoFiles.empty()) throw TUsageError("info expects FILE...");
    }
    if (*exp) CheckExportUsage(*exp, exportCommand);
    if (*conv) {
      RefuseExtras(*conv, "convert takes INPUT OUTPUT");
      if (convertOut.empty()) throw TUsageError("convert expects INPUT OUTPUT");
      const std::string ext = majuscule(ExportExtension(convertOut));
      if (ext != ".BMP" && ext != ".TGA")
        throw TUsageError("the output " + Quoted(convertOut) + " must end in .bmp or .tga");
    }
  } catch (const CLI::ParseError& e) { return ParseFailure(app, e, command); } catch (const TUsageError& e) {
    return UsageError(command, e.what());
  }

  // Past a file-size limit, or into a pipe whose reader has gone, a write then
  // fails and is reported instead of the process dying without a word. info keeps
  // the usual end when its listing goes into a closed pipe.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!*info) std::signal(SIGPIPE, SIG_IGN);
  // An interrupted export leaves no temporary behind, and no file half written.
  RemoveTemporariesOnSignals();

  if (*info) return RunInfo(infoFiles, json);
  if (*exp) return RunExportCommand(exportCommand);
  return RunConvert(convertIn, convertOut);
}
