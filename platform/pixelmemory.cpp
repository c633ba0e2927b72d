#include "platform/pixelmemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#endif

#include "platform/threads.h"

namespace {
// The last large pixel buffer freed is kept for the next picture that fits it: memory
// fresh from the system costs a page fault per page, more than reading the pixels.
// One buffer at most, and none above kCacheMax, so little memory stays held.
constexpr int64_t kCacheMin = int64_t(1) << 20;
constexpr int64_t kCacheMax = int64_t(256) << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseCache = false;  // let the sanitizer see every buffer come and go
#else
constexpr bool kUseCache = true;
#endif

struct TPixelCache {
  std::mutex Lock;
  uint8_t* Bits = nullptr;
  int64_t Capacity = 0;
};
TPixelCache& PixelCache() {
  static TPixelCache* cache = new TPixelCache;  // never destroyed: bitmaps may outlive statics
  return *cache;
}

// Large buffers are mapped on 2 MB boundaries and marked for huge pages: a fresh
// 36 MB picture then takes a few dozen page faults instead of nine thousand, which
// otherwise cost several times the reading of its pixels.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kUseHugePages = true;
#else
constexpr bool kUseHugePages = false;  // the sanitizer sees only what malloc hands out
#endif
constexpr int64_t kHugePage = int64_t(2) << 20;
constexpr int64_t kHugeMin = int64_t(4) << 20;

bool Mapped(int64_t Capacity) { return kUseHugePages && Capacity >= kHugeMin; }
int64_t MappedLength(int64_t Capacity) { return (Capacity + kHugePage - 1) / kHugePage * kHugePage; }

#if defined(__linux__)
// A fresh mapping's pages are first touched on every worker thread: the system
// clears each page as it is first touched, and on a virtual machine may first have
// to find the memory behind it, which on one core costs more than decoding a big
// picture. Threads take address space for their stacks, so a process held to an
// address-space limit touches its pages where it uses them.
constexpr int64_t kTouchMin = int64_t(8) << 20;

bool ThreadsCostNothing() {
  static const bool unlimited = [] {
    rlimit r{};
    return getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur == RLIM_INFINITY;
  }();
  return unlimited;
}

// A huge page is mapped whole by its first touch: the rest of it needs none, and
// touching it would only fetch memory the picture is about to overwrite.
void TouchPages(uint8_t* Bits, int64_t Length) {
  ParallelFor((Length + kHugePage - 1) / kHugePage, [=](int64_t I) {
    const int64_t from = I * kHugePage, to = std::min(Length, from + kHugePage);
    Bits[from] = 0;
    unsigned char resident = 0;
    if (to - from > 4096 && ::mincore(Bits + from + 4096, 4096, &resident) == 0 && (resident & 1)) return;
    for (int64_t at = from + 4096; at < to; at += 4096) Bits[at] = 0;
  });
}
#endif

uint8_t* MapPixels(int64_t Size) {
#if defined(__linux__)
  const int64_t length = MappedLength(Size);
  if (length > INT64_MAX - kHugePage) return nullptr;
  const size_t reserve = static_cast<size_t>(length + kHugePage);
  void* p = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(p);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(base);
  const size_t head = static_cast<size_t>((kHugePage - addr % kHugePage) % kHugePage);
  uint8_t* bits = base + head;
  if (head) ::munmap(base, head);
  const size_t tail = reserve - head - static_cast<size_t>(length);
  if (tail) ::munmap(bits + length, tail);
  ::madvise(bits, static_cast<size_t>(length), MADV_HUGEPAGE);  // a hint: failure is harmless
  if (length >= kTouchMin && ThreadsCostNothing()) TouchPages(bits, length);
  return bits;
#else
  (void)Size;
  return nullptr;
#endif
}

void ReleaseBits(uint8_t* Bits, int64_t Capacity) {
#if defined(__linux__)
  if (Mapped(Capacity)) {
    ::munmap(Bits, static_cast<size_t>(MappedLength(Capacity)));
    return;
  }
#endif
  std::free(Bits);
}
}  // namespace

uint8_t* AllocPixels(int64_t Size, int64_t& Capacity) {
  if (kUseCache && Size >= kCacheMin) {
    TPixelCache& c = PixelCache();
    std::lock_guard<std::mutex> lock(c.Lock);
    if (c.Bits && c.Capacity >= Size && c.Capacity / 2 <= Size) {
      uint8_t* bits = c.Bits;
      Capacity = c.Capacity;
      c.Bits = nullptr;
      c.Capacity = 0;
      return bits;
    }
  }
  Capacity = Size;
  if (Mapped(Size)) return MapPixels(Size);
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(Size)));
}

void FreePixels(uint8_t* Bits, int64_t Capacity) {
  if (!Bits) return;
  if (kUseCache && Capacity >= kCacheMin && Capacity <= kCacheMax) {
    TPixelCache& c = PixelCache();
    uint8_t* old;
    int64_t oldCapacity;
    {
      std::lock_guard<std::mutex> lock(c.Lock);
      old = c.Bits;
      oldCapacity = c.Capacity;
      c.Bits = Bits;
      c.Capacity = Capacity;
    }
    if (old) ReleaseBits(old, oldCapacity);
    return;
  }
  ReleaseBits(Bits, Capacity);
}

TLargeBuffer::TLargeBuffer(int64_t Size) {
  if (Size <= 0) return;
  FData = AllocPixels(Size, FCapacity);
  if (!FData) throw std::bad_alloc();
  FSize = Size;
}

TLargeBuffer::TLargeBuffer(TLargeBuffer&& Other) noexcept
    : FData(std::exchange(Other.FData, nullptr)),
      FSize(std::exchange(Other.FSize, 0)),
      FCapacity(std::exchange(Other.FCapacity, 0)) {}

TLargeBuffer& TLargeBuffer::operator=(TLargeBuffer&& Other) noexcept {
  if (this != &Other) {
    FreePixels(FData, FCapacity);
    FData = std::exchange(Other.FData, nullptr);
    FSize = std::exchange(Other.FSize, 0);
    FCapacity = std::exchange(Other.FCapacity, 0);
  }
  return *this;
}
