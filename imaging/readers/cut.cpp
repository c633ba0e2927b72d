#include "imaging/readers/cut.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"
#include "platform/gdi.h"

CORVANE_GRAPHIC_CLASS(TCUTGraphic, TBitmap)

namespace {

constexpr int kBlockSize = 512;
// Rows between two progress reports.
constexpr int kProgressRows = 16;
constexpr int kEntrySize = 6;
constexpr int kFirstEntry = 40;

// The name with the extension of its last part replaced (or added).
std::string ChangeFileExt(const std::string& FileName, const std::string& Ext) {
  const auto slash = FileName.find_last_of("/\\");
  const auto dot = FileName.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return FileName.substr(0, dot) + Ext;
  return FileName + Ext;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The palette file as named, or else one in the same folder whose name differs only
// in letter case (VENUS.CUT beside VENUS.PAL), as a case-blind file system finds it.
std::string FindPaletteFile(const std::string& Name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (Name.empty()) return {};
  const fs::path path(Name);
  if (fs::is_regular_file(path, ec)) return Name;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string wanted = path.filename().string();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (SameNoCase(it->path().filename().string(), wanted) && it->is_regular_file(ec)) return it->path().string();
  }
  return {};
}

// A channel value of the palette file brought to 0..255. Files written for another
// range (0..63 is common) say so in their maximum; 0 and 255 mean "as stored".
uint8_t ScaleChannel(uint16_t Value, uint16_t Maximum) {
  if (Maximum == 0 || Maximum == 255) return static_cast<uint8_t>(Value & 0xFF);
  const int32_t v = MulDiv(Value, 255, Maximum);
  return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255));
}

}  // namespace

void TCUTGraphic::LoadFromFile(const std::string& FileName) {
  PaletteFileName = ChangeFileExt(FileName, ".pal");
  TBitmap::LoadFromFile(FileName);
}

void TCUTGraphic::LoadPalette() {
  TLogPalette log;
  log.palVersion = 0x300;
  const std::string file = FindPaletteFile(PaletteFileName);
  if (!file.empty()) {
    TFileStream stream(file, fmOpenRead | fmShareDenyNone);
    uint8_t block[kBlockSize];
    stream.ReadBuffer(block, kBlockSize);
    // The field holds the highest index; the record has room for 256 entries.
    const int count = std::min(static_cast<int>(GetU16LE(block + 12)) + 1, 256);
    const uint16_t maxRed = GetU16LE(block + 14), maxGreen = GetU16LE(block + 16), maxBlue = GetU16LE(block + 18);
    int pos = kFirstEntry;
    for (int i = 0; i < count; ++i) {
      // Entries never straddle two blocks.
      if (pos > kBlockSize - kEntrySize) {
        stream.ReadBuffer(block, kBlockSize);
        pos = 0;
      }
      TPaletteEntry& e = log.palPalEntry[i];
      e.peRed = ScaleChannel(GetU16LE(block + pos), maxRed);
      e.peGreen = ScaleChannel(GetU16LE(block + pos + 2), maxGreen);
      e.peBlue = ScaleChannel(GetU16LE(block + pos + 4), maxBlue);
      e.peFlags = 0;
      pos += kEntrySize;
    }
    log.palNumEntries = static_cast<uint16_t>(count);
  } else {
    SetGreyRamp(log);
  }
  SetPalette(CreatePalette(log));
}

void TCUTGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  SetPixelFormat(TPixelFormat::pf8bit);
  SetWidth(Stream.ReadU16LE());
  const int height = Stream.ReadU16LE();
  // A large picture must be within reach of the runs after the reserved word: at
  // most 127 pixels from 2 bytes.
  const int width = Width();
  CheckBitmapSize(width, height);
  const int64_t pixels = int64_t(width) * height;
  if (FileCannotHold(pixels, pixels, MostUnpacked(Stream.Remaining() - 2, 2, 127)))
    throw EInvalidGraphic(msg::InvalidBitmap);
  SetHeight(height);
  Stream.ReadU16LE();  // reserved
  LoadPalette();

  const std::vector<uint8_t> data = ReadRemaining(Stream);
  if (Empty()) return;
  Progress(TProgressStage::psStarting, 0);
  TCUTRLE decoder;
  const uint8_t* source = data.data();
  const uint8_t* const end = data.data() + data.size();
  // Each row goes straight into its scan line; runs that overshoot the row are cut
  // there by the decoder, and rows past the end of the data stay as filled.
  for (int r = 0; r < Height() && source < end; ++r) {
    decoder.Decode(source, end, ScanLine(r), 0, width);
    if ((r + 1) % kProgressRows == 0 && r + 1 < Height()) Progress(TProgressStage::psRunning, r + 1);
  }
  Progress(TProgressStage::psRunning, Height());
  Progress(TProgressStage::psEnding, Height());
  Changed();
}
