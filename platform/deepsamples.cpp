#include "platform/deepsamples.h"

#include <algorithm>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/pixelmemory.h"
#include "platform/threads.h"

namespace {
constexpr int64_t kZeroPiece = int64_t(8) << 20;

constexpr size_t SampleBytes(TSampleOrder Order) {
  return Order == TSampleOrder::Byte ? 1 : Order == TSampleOrder::Host32 ? 4 : 2;
}

// The sample's bits as stored; Host32 gives the value itself.
template <TSampleOrder Order>
inline int32_t Load(const uint8_t* P) {
  if constexpr (Order == TSampleOrder::Byte) return P[0];
  else if constexpr (Order == TSampleOrder::BigEndian16) return GetU16BE(P);
  else if constexpr (Order == TSampleOrder::LittleEndian16) return GetU16LE(P);
  else if constexpr (Order == TSampleOrder::Host16) {
    uint16_t v;
    std::memcpy(&v, P, 2);
    return v;
  } else {
    int32_t v;
    std::memcpy(&v, P, 4);
    return v;
  }
}

// Source and destination never overlap: the planes are the sink's own. Dest
// moves DestStep values a sample; a step of one is the common case, made a plain
// loop by the compiler.
template <TSampleOrder Order, bool Signed, bool Dense>
void Convert(uint16_t* __restrict Dest, size_t DestStep, const uint8_t* __restrict Source, size_t Stride, int Count,
             int Bits, uint32_t Maximum) {
  if constexpr (Dense) DestStep = 1;
  // A byte holds a sample of at most 8 bits, whatever the planes' depth: its sign
  // is bit 7.
  const int shift = 16 - (Order == TSampleOrder::Byte ? 8 : Bits);
  const int32_t low = -(int32_t(1) << (Bits - 1)), high = (int32_t(1) << (Bits - 1)) - 1;
  for (int i = 0; i < Count; ++i, Source += Stride) {
    const int32_t v = Load<Order>(Source);
    uint16_t& d = Dest[size_t(i) * DestStep];
    if constexpr (Order == TSampleOrder::Host32) {
      if constexpr (Signed) d = uint16_t(std::clamp(v, low, high));
      else d = uint16_t(std::clamp<int64_t>(v, 0, Maximum));
    } else if constexpr (Signed) {
      d = uint16_t(int16_t(uint16_t(v << shift)) >> shift);
    } else {
      d = uint16_t(std::min(uint32_t(v), Maximum));
    }
  }
}

template <TSampleOrder Order>
void ConvertAs(bool Signed, uint16_t* Dest, int DestStep, const uint8_t* Source, int Step, int Count, int Bits,
               uint32_t Maximum) {
  const size_t stride = SampleBytes(Order) * size_t(Step), d = size_t(DestStep);
  if (Signed && d == 1) Convert<Order, true, true>(Dest, d, Source, stride, Count, Bits, Maximum);
  else if (Signed) Convert<Order, true, false>(Dest, d, Source, stride, Count, Bits, Maximum);
  else if (d == 1) Convert<Order, false, true>(Dest, d, Source, stride, Count, Bits, Maximum);
  else Convert<Order, false, false>(Dest, d, Source, stride, Count, Bits, Maximum);
}
}  // namespace

TDeepSamples::TDeepSamples(int Width, int Height, int Channels, int Bits, bool Signed, uint32_t Maximum)
    : FWidth(Width), FHeight(Height), FChannels(Channels), FBits(Bits), FSigned(Signed) {
  if (Width < 0 || Height < 0 || (Channels != 1 && Channels != 3) || Bits < 8 || Bits > 16)
    throw EInvalidGraphic(msg::InvalidBitmap);
  const uint32_t top = (uint32_t(1) << Bits) - 1;
  FMaximum = Signed || Maximum == 0 || Maximum > top ? top : Maximum;
  const int64_t bytes = int64_t(Width) * Height * Channels * 2;
  if (bytes == 0) return;
  FPlanes = reinterpret_cast<uint16_t*>(AllocPixels(bytes, FCapacity));
  // As the bitmap says when its pixels cannot be had.
  if (!FPlanes) throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, Width, Height));
  // Rows a reader does not reach (a file cut short) read as 0. The first touch of
  // fresh pages costs more than the zeroing itself: large planes are zeroed by
  // several threads, each its own stretch of whole huge pages.
  uint8_t* bytesAt = reinterpret_cast<uint8_t*>(FPlanes);
  const int64_t pieces = (bytes + kZeroPiece - 1) / kZeroPiece;
  if (pieces < 4) std::memset(bytesAt, 0, size_t(bytes));
  else
    ParallelFor(pieces, [&](int64_t i) {
      std::memset(bytesAt + i * kZeroPiece, 0, size_t(std::min(kZeroPiece, bytes - i * kZeroPiece)));
    });
}

TDeepSamples::~TDeepSamples() { FreePixels(reinterpret_cast<uint8_t*>(FPlanes), FCapacity); }

uint16_t* TDeepSamples::RowAt(int Channel, int Y, int X, int Count, int ColumnStep) {
  // The last column written, X + (Count - 1) x ColumnStep, in 64 bits.
  if (Channel < 0 || Channel >= FChannels || Y < 0 || Y >= FHeight || X < 0 || Count < 0 || ColumnStep < 1 ||
      X > FWidth || (Count > 0 && int64_t(X) + int64_t(Count - 1) * ColumnStep >= FWidth))
    throw EInvalidGraphic(msg::ScanLineIndex);
  return FPlanes + (int64_t(Channel) * FHeight + Y) * FWidth + X;
}

const uint16_t* TDeepSamples::Row(int Channel, int Y) const {
  return const_cast<TDeepSamples*>(this)->RowAt(Channel, Y, 0, FWidth);
}

int32_t TDeepSamples::Value(int Channel, int X, int Y) const {
  const uint16_t v = const_cast<TDeepSamples*>(this)->RowAt(Channel, Y, X, 1)[0];
  return FSigned ? int32_t(int16_t(v)) : int32_t(v);
}

void TDeepSamples::Put(int Channel, int Y, int X, int Count, const void* Source, TSampleOrder Order, int Step,
                       int ColumnStep) {
  uint16_t* dest = RowAt(Channel, Y, X, Count, ColumnStep);
  if (Step < 1) throw EInvalidGraphic(msg::ScanLineIndex);
  if (Count == 0) return;
  const auto* src = static_cast<const uint8_t*>(Source);
  const int d = ColumnStep;
  switch (Order) {
    case TSampleOrder::Byte: ConvertAs<TSampleOrder::Byte>(FSigned, dest, d, src, Step, Count, FBits, FMaximum); break;
    case TSampleOrder::BigEndian16:
      ConvertAs<TSampleOrder::BigEndian16>(FSigned, dest, d, src, Step, Count, FBits, FMaximum);
      break;
    case TSampleOrder::LittleEndian16:
      ConvertAs<TSampleOrder::LittleEndian16>(FSigned, dest, d, src, Step, Count, FBits, FMaximum);
      break;
    case TSampleOrder::Host16:
      ConvertAs<TSampleOrder::Host16>(FSigned, dest, d, src, Step, Count, FBits, FMaximum);
      break;
    case TSampleOrder::Host32:
      ConvertAs<TSampleOrder::Host32>(FSigned, dest, d, src, Step, Count, FBits, FMaximum);
      break;
  }
}

void TDeepSamples::PutPixels(int Y, int X, int Count, const void* Source, TSampleOrder Order, int Step,
                             int ColumnStep) {
  if (Step < FChannels) throw EInvalidGraphic(msg::ScanLineIndex);
  const auto* src = static_cast<const uint8_t*>(Source);
  for (int c = 0; c < FChannels; ++c)
    Put(c, Y, X, Count, src + SampleBytes(Order) * size_t(c), Order, Step, ColumnStep);
}
