#pragma once
// The memory behind bitmaps' pixels: large buffers on huge pages, and the last large
// buffer freed kept for the next picture that fits it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

// Size bytes (Size > 0), not cleared; null when the system has none. Capacity gets
// the bytes the buffer really holds, which FreePixels needs back.
uint8_t* AllocPixels(int64_t Size, int64_t& Capacity);
// Gives back a buffer of AllocPixels; null is allowed.
void FreePixels(uint8_t* Bits, int64_t Capacity);

// A large buffer of AllocPixels' memory, given back when it goes: for the packed
// bytes of a picture, which a cleared vector would first fault in page by page and
// zero, costing more than their reading. Not cleared; std::bad_alloc when the
// system has no room. Named like a container's, so it can stand where a vector did.
class TLargeBuffer {
public:
  TLargeBuffer() = default;
  explicit TLargeBuffer(int64_t Size);
  ~TLargeBuffer() { FreePixels(FData, FCapacity); }
  TLargeBuffer(TLargeBuffer&& Other) noexcept;
  TLargeBuffer& operator=(TLargeBuffer&& Other) noexcept;
  TLargeBuffer(const TLargeBuffer&) = delete;
  TLargeBuffer& operator=(const TLargeBuffer&) = delete;

  uint8_t* data() { return FData; }
  const uint8_t* data() const { return FData; }
  size_t size() const { return size_t(FSize); }
  // Keeps only the first Size bytes (a read that came short); never grows.
  void truncate(size_t Size) { FSize = std::min(FSize, int64_t(Size)); }

private:
  uint8_t* FData = nullptr;
  int64_t FSize = 0;
  int64_t FCapacity = 0;
};
