#pragma once
// The image-format module: appends the readers' rows to the platform's file-format
// list at start-up and removes the reader classes at shut-down. Each runs once;
// a second call does nothing.
#include <vector>

void ImageFormatsInitialization();
void ImageFormatsFinalization();

struct TGraphicClass;
// The reader classes, in the order the finalisation unregisters them.
const std::vector<const TGraphicClass*>& ImageFormatReaderClasses();

// The whole start-up and shut-down of the picture services, in module order.
void CorvaneStartup();
void CorvaneShutdown();
