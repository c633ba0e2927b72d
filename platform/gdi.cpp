/*
 * Provides palettes, rounded 64-bit scaling and two replaceable user-interface hooks, with no real
 * graphics device behind them. Each palette owns its copy of the entries, so it does not depend on
 * the record or palette it was made from. The beep and dialog handlers are shared by the whole
 * process.
 */
#include "platform/gdi.h"

#include <cstdlib>

HPALETTE CreatePalette(const TLogPalette& Log) {
  // palPalEntry has room for 256 entries; a larger count would make the copy below read past it.
  if (Log.palVersion != 0x300 || Log.palNumEntries == 0 || Log.palNumEntries > 256) return nullptr;
  return std::make_unique<TPalette>(std::vector<TPaletteEntry>(Log.palPalEntry, Log.palPalEntry + Log.palNumEntries));
}

HPALETTE CopyPalette(const TPalette* Palette) {
  if (!Palette) return nullptr;
  return std::make_unique<TPalette>(Palette->Entries());
}

const TPaletteEntry* SystemPalette16() {
  static const TPaletteEntry colours[16] = {{0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
                                            {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
                                            {128, 128, 128, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
                                            {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
  return colours;
}

HPALETTE CreateSystemPalette16() {
  return std::make_unique<TPalette>(std::vector<TPaletteEntry>(SystemPalette16(), SystemPalette16() + 16));
}

int32_t MulDiv(int32_t x, int32_t y, int32_t d) {
  if (d == 0) return -1;
  int64_t p = int64_t(x) * int64_t(y);
  bool negative = (p < 0) != (d < 0);
  uint64_t ap = p < 0 ? uint64_t(-p) : uint64_t(p);
  // Widened before the sign change, since negating INT32_MIN overflows 32 bits.
  uint64_t ad = d < 0 ? uint64_t(-int64_t(d)) : uint64_t(d);
  // Half-way results round away from zero, as the system routine does.
  uint64_t q = (ap + ad / 2) / ad;
  // A negative result may be one larger in magnitude, as INT32_MIN is -2147483648. For -7 x 1 / 2,
  // q is (7 + 1) / 2 = 4 and the result -4.
  if (q > uint64_t(INT32_MAX) + (negative ? 1u : 0u)) return -1;
  return negative ? static_cast<int32_t>(-int64_t(q)) : static_cast<int32_t>(q);
}

namespace {
// A function-local static is built on first use, so a handler can be set even during static
// initialisation.
std::function<void()>& BeepHandler() {
  static std::function<void()> handler;
  return handler;
}
TMessageDlgHandler& DlgHandler() {
  static TMessageDlgHandler handler;
  return handler;
}
}  // namespace

void MessageBeep() {
  // Calling an empty std::function would throw, so with no handler the beep is silent.
  if (BeepHandler()) BeepHandler()();
}
void SetBeepHandler(std::function<void()> Handler) { BeepHandler() = std::move(Handler); }

int MessageDlg(const std::string& Text, TMsgDlgType Type, unsigned Buttons) {
  if (DlgHandler()) return DlgHandler()(Text, Type, Buttons);
  // OK wins over Yes: mbYes with mbNo answers mrYes, mbNo alone mrCancel.
  return (Buttons & mbOK) ? mrOk : (Buttons & mbYes) ? mrYes : mrCancel;
}
void SetMessageDlgHandler(TMessageDlgHandler Handler) { DlgHandler() = std::move(Handler); }
