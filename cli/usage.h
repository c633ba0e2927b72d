#pragma once
// Usage errors of the command line and the checks shared by its commands.
#include <CLI/CLI.hpp>

#include <stdexcept>
#include <string>

// A usage error found after parsing: printed as one line and a hint to --help,
// exit status 2.
class TUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Word in quotes, control bytes shown as \xNN so a hostile word cannot move the
// terminal's cursor.
std::string Quoted(const std::string& Word);

// A whole decimal number from Low to High, else "'W' is not one of Low..High".
CLI::Validator IntegerIn(int Low, int High);

// A file or folder name that is not empty and does not start with "-", so that
// "--to --format" is not taken for a folder named "--format". AllowDash lets "-"
// through (standard input).
CLI::Validator PathValue(const std::string& Kind, bool AllowDash = false);

// The first word CLI11 left over (unknown option or extra argument), as a usage
// error; nothing when none was left.
void RefuseExtras(const CLI::App& Command, const std::string& Usage);
