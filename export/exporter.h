#pragma once
// The "&Autre format" command without its dialog: from the chosen name and filter
// index, writes the CSV, TAB, IMA, BSQ and bitmap outputs of the picture in Image.
#include <string>

#include "platform/image.h"

// The save dialog's filter, exactly.
extern const char* const SaveDialogFilter;

// FilterIndex is the dialog's 1-based choice; 0 means none applies.
void ExportPicture(TImage& Image, const std::string& FileName, int FilterIndex);
