// corvane-cli: the command-line front end (info, export, convert).
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/info.h"
#include "imaging/imageformats.h"

int main(int argc, char** argv) {
  CLI::App app{"Corvane: turns picture files into files of pixel values", "corvane-cli"};
  app.set_version_flag("--version", std::string("corvane-cli ") + CORVANE_VERSION);
  app.require_subcommand(1);

  std::vector<std::string> infoFiles;
  CLI::App* info = app.add_subcommand("info", "Load each picture and print its size, pixel format and class");
  info->add_option("FILE", infoFiles, "Picture files")->required();

  CLI11_PARSE(app, argc, argv);

  CorvaneStartup();
  int status = 0;
  if (*info) status = RunInfo(infoFiles);
  CorvaneShutdown();
  return status;
}
