#pragma once
// Texts of corvane-cli's help, after CLI11's list of options.
#include <string>

// The synopsis, for corvane-cli run without arguments.
std::string ShortUsage();
// The formats read, from the registration table as it stands (after start-up).
std::string FormatsRead();
std::string MainHelpFooter();
std::string InfoHelpFooter();
std::string ExportHelpFooter();
std::string ConvertHelpFooter();
