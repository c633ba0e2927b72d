#pragma once
// `corvane-cli export`: one picture to the outputs its TARGET names, or many
// pictures under one folder.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "export/exporter.h"

// Everything the export command is given. An export option is declared in
// DeclareExportOptions, held here, and reaches the export in export.cpp's
// ExportFile, which both forms call.
struct TExportCommand {
  std::vector<std::string> Files;  // INPUT TARGET, or with --to the inputs
  int FilterIndex = 0;
  std::string ToDir;
  std::vector<std::string> Formats;  // --format words, checked one by one
  TExportOutputs Outputs;            // what Formats ask for
  int Jobs = 1;
  std::vector<std::string> InputLists;  // --inputs, "-" for standard input
  std::string KeepFoldersBase;          // empty: not asked
  bool SkipExisting = false;
  bool Quiet = false;
  int Depth = 8;      // --depth: 16 keeps the file's own values
  bool Envi = false;  // --envi: ENVI headers beside the BSQ bands
};

void DeclareExportOptions(CLI::App& Command, TExportCommand& Options);
// Checks what CLI11 cannot (the form, the inputs, format names among them);
// raises TUsageError.
void CheckExportUsage(const CLI::App& Command, TExportCommand& Options);
// Runs the form chosen; returns the exit status.
int RunExportCommand(const TExportCommand& Options);

// The single form, on one picture (Files: INPUT TARGET): the outputs chosen by
// TARGET's extension and the filter index, named from TARGET without its
// extension.
int RunExport(const TExportCommand& Options);

// The batch form: each input's outputs under Options.ToDir, named from the input's
// file name (and with KeepFoldersBase its folders), Jobs pictures at a time. Every
// failure is reported with its input's name; one summary line ends the run. The
// status is 1 when any input failed or the folder or a list could not be made or
// read.
int RunBatchExport(const TExportCommand& Options);

// Every file the outputs write for BaseName, for --skip-existing.
std::vector<std::string> OutputFileNames(const std::string& BaseName, const TExportOutputs& Outputs);
