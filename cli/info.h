#pragma once
#include <string>
#include <vector>

// `corvane-cli info FILE...`: one line per file; returns the exit status.
int RunInfo(const std::vector<std::string>& Files);
