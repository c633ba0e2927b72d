#pragma once
// The first image of an icon file as the window draws it: a DIB entry with its
// AND mask (or its alpha channel) as transparency, or a PNG entry.
#include <QImage>

class TIcon;

// A null image when the first entry cannot be decoded.
QImage FirstIconImage(const TIcon& Icon);
QImage FirstIconImage(const uint8_t* Data, size_t Size);
