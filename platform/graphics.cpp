/*
 * Holds what graphics share whatever their format: class descriptors, file access on top of the
 * stream methods, assignment, and the record of a file's own samples.
 */
#include "platform/graphics.h"

#include "platform/exceptions.h"

// ---- class descriptors ----

bool TGraphicClass::InheritsFrom(const TGraphicClass& Other) const {
  // Compares addresses, which works because StaticClass returns the same static object at each
  // call. A class inherits from itself.
  for (const TGraphicClass* c = this; c; c = c->Parent)
    if (c == &Other) return true;
  return false;
}

std::unique_ptr<TGraphic> TGraphicClass::Create() const {
  if (!Factory) throw EInvalidOperation(std::string("Cannot create an abstract graphic: ") + ClassName);
  return Factory();
}

const TGraphicClass& TGraphic::StaticClass() {
  static const TGraphicClass cls{"TGraphic", nullptr, nullptr};
  return cls;
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
  stream.Flush();
}

void TGraphic::Assign(const TGraphic& Source) {
  // The source does the copying, so a new kind becomes assignable to others by overriding its own
  // AssignTo.
  if (Source.AssignTo(*this)) return;
  throw EConvertError(std::string("Impossible d'affecter un ") + Source.ClassName() + " à un " + ClassName());
}

bool TGraphic::AssignTo(TGraphic&) const { return false; }

TDeepSamples* TGraphic::KeepDeepSamples(int Channels, int Bits, bool Signed, uint32_t Maximum) {
  FFileSamples = {Bits, Signed, true};
  // Frees the old planes before new ones are allocated, so both are not held at once.
  FDeepSamples.reset();
  if (!FKeepSamples) return nullptr;
  FDeepSamples = std::make_unique<TDeepSamples>(Width(), Height(), Channels, Bits, Signed, Maximum);
  // The graphic keeps ownership; the pointer dies at the next call here or to DropFileSamples.
  return FDeepSamples.get();
}

void TGraphic::DropFileSamples() {
  // FKeepSamples is left alone, so the request still holds for later loads.
  FFileSamples = {};
  FMapPlacement = {};
  FDeepSamples.reset();
}
