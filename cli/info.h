#pragma once
#include <string>
#include <vector>

// `corvane-cli info [--json] FILE...`: one line per file, "name: W x H, pixel
// format, class, N-bit unsigned samples" (or signed; the last field only for
// pictures with pixels), or with Json one JSON object per line. Returns the exit
// status.
int RunInfo(const std::vector<std::string>& Files, bool Json);
