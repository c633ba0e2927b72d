#pragma once
#include <string>

// `corvane-cli convert INPUT OUTPUT`: OUTPUT.bmp receives a Windows bitmap, OUTPUT.tga
// a run-length Targa file. Returns the exit status.
int RunConvert(const std::string& Input, const std::string& Output);
