#pragma once
// The small part of a graphics device interface the readers rely on: colours,
// logical palettes, MulDiv, the screen's depth, the beep and the message dialog.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Red in the low byte, green in the second, blue in the third.
using TColor = uint32_t;
inline constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
inline constexpr uint8_t GetRValue(TColor c) { return uint8_t(c); }
inline constexpr uint8_t GetGValue(TColor c) { return uint8_t(c >> 8); }
inline constexpr uint8_t GetBValue(TColor c) { return uint8_t(c >> 16); }
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlack = 0;
inline constexpr TColor CLR_INVALID = 0xFFFFFFFF;

struct TPaletteEntry {
  uint8_t peRed = 0;
  uint8_t peGreen = 0;
  uint8_t peBlue = 0;
  uint8_t peFlags = 0;
};

// The logical palette record: version 0x300, an entry count, at most 256 entries.
struct TLogPalette {
  uint16_t palVersion = 0x300;
  uint16_t palNumEntries = 0;
  TPaletteEntry palPalEntry[256] = {};
};

// A palette made from a logical palette record.
class TPalette {
public:
  explicit TPalette(std::vector<TPaletteEntry> Entries) : FEntries(std::move(Entries)) {}
  int Count() const { return static_cast<int>(FEntries.size()); }
  const TPaletteEntry& Entry(int i) const { return FEntries[static_cast<size_t>(i)]; }
  const std::vector<TPaletteEntry>& Entries() const { return FEntries; }

private:
  std::vector<TPaletteEntry> FEntries;
};
using HPALETTE = std::unique_ptr<TPalette>;

// Null for a record whose version is not 0x300 or whose count is 0 or above 256.
HPALETTE CreatePalette(const TLogPalette& Log);
HPALETTE CopyPalette(const TPalette* Palette);

// The 16-colour system palette (the VGA colours in the system's order).
const TPaletteEntry* SystemPalette16();
HPALETTE CreateSystemPalette16();

// x * y / d in 64 bits, rounded to nearest; -1 when d is 0 or the result overflows.
int32_t MulDiv(int32_t x, int32_t y, int32_t d);

// Bits per pixel of our screen device.
inline constexpr int ScreenBitsPerPixel = 24;

// The system beep. Replaceable so tests can count it.
void MessageBeep();
void SetBeepHandler(std::function<void()> Handler);

// The message dialog. The default handler (no GUI) answers OK.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7
};
using TMessageDlgHandler = std::function<int(const std::string& Text, TMsgDlgType Type, unsigned Buttons)>;
int MessageDlg(const std::string& Text, TMsgDlgType Type, unsigned Buttons);
void SetMessageDlgHandler(TMessageDlgHandler Handler);
