// Temporary stub: the export command is being written.
#include "export/exporter.h"

const char* const SaveDialogFilter =
    "champs séparés par virgule|*.csv|champs séparés par TAB|*.tab|image bitmap|*.bmp|image Telvar|*.ima|fichier Spotimage |*.bsq";

void ExportPicture(TImage&, const std::string&, int) {}
