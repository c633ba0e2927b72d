// corvane-cli: the command-line front end (info, export, convert).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>

#include "cli/convert.h"
#include "cli/export.h"
#include "cli/info.h"
#include "export/outputfile.h"
#include "imaging/imageformats.h"

int main(int argc, char** argv) {
  CLI::App app{"Corvane: turns picture files into files of pixel values", "corvane-cli"};
  app.set_version_flag("--version", std::string("corvane-cli ") + CORVANE_VERSION);
  app.require_subcommand(1);

  std::vector<std::string> infoFiles;
  CLI::App* info = app.add_subcommand("info", "Load each picture and print its size, pixel format and class");
  info->add_option("FILE", infoFiles, "Picture files")->required();

  std::vector<std::string> exportFiles, formats;
  std::string toDir;
  int filterIndex = 0, jobs = 1;
  CLI::App* exp = app.add_subcommand(
      "export",
      "Export a picture's pixel values: INPUT TARGET, TARGET's extension (.csv .tab .ima .bsq .bmp) choosing the "
      "outputs; or --to DIR --format LIST INPUT... for many pictures");
  exp->add_option("FILES", exportFiles, "INPUT TARGET, or with --to the inputs")->required();
  CLI::Option* filterOpt =
      exp->add_option("--filter", filterIndex, "Save dialog filter index: 1 csv, 2 tab, 3 bmp, 4 ima, 5 bsq")
          ->check(CLI::Range(0, 5));
  CLI::Option* toOpt = exp->add_option("--to", toDir, "Batch: folder receiving every input's outputs");
  CLI::Option* formatOpt =
      exp->add_option("--format", formats, "Batch: comma-separated outputs among csv,tab,ima,bsq,bmp")
          ->delimiter(',')
          ->allow_extra_args(false);  // one list per --format: the inputs that follow are not formats
  CLI::Option* jobsOpt =
      exp->add_option("-j,--jobs", jobs, "Batch: pictures exported at a time")->check(CLI::Range(1, 256));
  formatOpt->needs(toOpt);
  jobsOpt->needs(toOpt);
  toOpt->needs(formatOpt);
  filterOpt->excludes(toOpt);

  std::string convertIn, convertOut;
  CLI::App* conv = app.add_subcommand("convert", "Write a picture as a Windows bitmap (.bmp) or Targa file (.tga)");
  conv->add_option("INPUT", convertIn, "Picture file")->required();
  conv->add_option("OUTPUT", convertOut, "Output file ending in .bmp or .tga")->required();

  try {
    app.parse(argc, argv);
    if (*exp && !*toOpt && exportFiles.size() != 2)
      throw CLI::ValidationError("export", "expects INPUT TARGET (or --to DIR --format LIST INPUT...)");
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  // Past a file-size limit, or into a pipe whose reader has gone, a write then
  // fails and is reported instead of the process dying without a word. info keeps
  // the usual end when its listing goes into a closed pipe.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!*info) std::signal(SIGPIPE, SIG_IGN);
  // An interrupted export leaves no temporary behind, and no file half written.
  RemoveTemporariesOnSignals();

  CorvaneStartup();
  int status = 0;
  if (*info) status = RunInfo(infoFiles);
  else if (*exp && *toOpt) status = RunBatchExport(exportFiles, toDir, formats, jobs);
  else if (*exp) status = RunExport(exportFiles[0], exportFiles[1], filterIndex);
  else if (*conv) status = RunConvert(convertIn, convertOut);
  CorvaneShutdown();
  return status;
}
