#pragma once
#include <string>
#include <vector>

// `corvane-cli export INPUT TARGET [--filter N]`: the export command on one picture,
// the outputs chosen by TARGET's extension and N. Returns the exit status.
int RunExport(const std::string& Input, const std::string& Target, int FilterIndex);

// `corvane-cli export --to DIR --format LIST [-j N] INPUT...`: each input's outputs
// under DIR with the input's base name, Jobs pictures at a time. Every failure is
// reported with its input's name; the status is 1 when any failed.
int RunBatchExport(const std::vector<std::string>& Inputs, const std::string& Dir,
                   const std::vector<std::string>& Formats, int Jobs);
