#pragma once
#include <string>

// Text as a JSON string, quotes included. Quote, backslash and control characters
// are escaped; valid UTF-8 is kept as it is; every byte that is not part of a
// valid UTF-8 sequence (file names are bytes) becomes U+FFFD, so the line is
// always valid JSON.
std::string JsonString(const std::string& Text);
