// LZW decoders against small encoders written here from the format rules, plus the
// fixed examples, width changes, stops and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "imaging/decoders.h"
#include "platform/exceptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs codes of varying width in either bit order.
class BitWriter {
public:
  explicit BitWriter(bool msbFirst) : msb_(msbFirst) {}
  void Put(uint32_t code, uint32_t width) {
    if (msb_) {
      acc_ = (acc_ << width) | code;
      bits_ += width;
      while (bits_ >= 8) {
        out_.push_back(uint8_t(acc_ >> (bits_ - 8)));
        bits_ -= 8;
      }
    } else {
      acc_ |= uint64_t(code) << bits_;
      bits_ += width;
      while (bits_ >= 8) {
        out_.push_back(uint8_t(acc_));
        acc_ >>= 8;
        bits_ -= 8;
      }
    }
  }
  Bytes Finish() {
    if (bits_ > 0) out_.push_back(msb_ ? uint8_t(acc_ << (8 - bits_)) : uint8_t(acc_));
    bits_ = 0;
    return out_;
  }

private:
  bool msb_;
  uint64_t acc_ = 0;
  uint32_t bits_ = 0;
  Bytes out_;
};

// Writes codes with the width a decoder expects: it tracks the decoder's next free
// slot, which lags the encoder's table by one entry.
class CodeStream {
public:
  CodeStream(bool tiff, uint32_t minSize) : tiff_(tiff), min_(minSize), w_(tiff) { Reset(); }
  uint32_t Clear() const { return 1u << min_; }
  void Emit(uint32_t code) {
    w_.Put(code, width_);
    if (code == Clear()) {
      Reset();
      return;
    }
    if (!first_ && free_ < 4096) ++free_;
    first_ = false;
    const uint32_t limit = tiff_ ? (1u << width_) - 1 : (1u << width_);
    if (free_ >= limit && width_ < 12) ++width_;
  }
  Bytes Finish() { return w_.Finish(); }

private:
  void Reset() {
    width_ = min_ + 1;
    free_ = Clear() + 2;
    first_ = true;
  }
  bool tiff_;
  uint32_t min_;
  BitWriter w_;
  uint32_t width_ = 0, free_ = 0;
  bool first_ = true;
};

// Plain LZW. When the table is full it either sends a clear code or goes on with
// the table frozen (the deferred clear).
Bytes LzwEncode(const Bytes& data, bool tiff, uint32_t minSize, bool clearWhenFull) {
  CodeStream out(tiff, minSize);
  const uint32_t clear = out.Clear();
  std::unordered_map<uint32_t, uint32_t> dict;
  uint32_t next = clear + 2;
  out.Emit(clear);
  if (!data.empty()) {
    uint32_t w = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
      const uint32_t key = w << 8 | data[i];
      auto it = dict.find(key);
      if (it != dict.end()) {
        w = it->second;
        continue;
      }
      out.Emit(w);
      // TIFF writers clear two codes early so the 12-bit table never overflows.
      const uint32_t cap = tiff && clearWhenFull ? 4094 : 4096;
      if (next < cap) {
        dict[key] = next++;
      } else if (clearWhenFull) {
        out.Emit(clear);
        dict.clear();
        next = clear + 2;
      }
      w = data[i];
    }
    out.Emit(w);
  }
  out.Emit(clear + 1);
  return out.Finish();
}

Bytes Codes(bool tiff, uint32_t minSize, const std::vector<uint32_t>& codes) {
  CodeStream out(tiff, minSize);
  for (uint32_t c : codes) out.Emit(c);
  return out.Finish();
}

// Data with runs and repeats, so strings grow long, in values below 1 << bitsUsed.
Bytes SampleData(size_t n, uint32_t bitsUsed, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d;
  d.reserve(n);
  const uint32_t mask = (1u << bitsUsed) - 1;
  while (d.size() < n) {
    switch (rng() % 3) {
      case 0: d.insert(d.end(), rng() % 40 + 1, uint8_t(rng() & mask)); break;
      case 1:
        if (d.size() > 64) {
          size_t from = rng() % (d.size() - 32);
          for (size_t k = 0, len = rng() % 32 + 1; k < len; ++k) d.push_back(d[from + k]);
          break;
        }
        [[fallthrough]];
      default:
        for (int k = rng() % 50; k >= 0; --k) d.push_back(uint8_t(rng() & mask));
    }
  }
  d.resize(n);
  return d;
}

// Decodes into an exact-size heap buffer from an exact-size heap copy of the input,
// so any overrun on either side is caught.
struct Outcome {
  Bytes out;
  bool threw = false;
  std::string message;
};

Outcome DecodeExact(TDecoder& d, const Bytes& packed, size_t unpacked, int32_t packedSize = INT32_MIN,
                    uint8_t fill = 0xEE) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[packed.size() + 1]);
  if (!packed.empty()) std::memcpy(src.get(), packed.data(), packed.size());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[unpacked ? unpacked : 1]);
  std::memset(dst.get(), fill, unpacked);
  const uint8_t* s = src.get();
  const uint8_t* before = s;
  Outcome r;
  try {
    d.Decode(s, src.get() + packed.size(), dst.get(), packedSize == INT32_MIN ? int32_t(packed.size()) : packedSize,
             int32_t(unpacked));
  } catch (const Exception& e) {
    r.threw = true;
    r.message = e.Message();
  }
  EXPECT_EQ(s, before) << "only the CUT decoder moves Source";
  r.out.assign(dst.get(), dst.get() + unpacked);
  return r;
}

TEST(LzwDecoders, FixedExamples) {
  TTIFFLZW tiff;
  EXPECT_EQ(DecodeExact(tiff, Codes(true, 8, {256, 65, 66, 258, 257}), 4).out, (Bytes{65, 66, 65, 66}));
  EXPECT_EQ(DecodeExact(tiff, Codes(true, 8, {256, 65, 258, 257}), 3).out, (Bytes{65, 65, 65}));
  // 9-bit codes, most significant bit first: 256 = 1 0000 0000, 65 = 0 0100 0001.
  EXPECT_EQ(Codes(true, 8, {256, 65}), (Bytes{0x80, 0x10, 0x40}));

  Outcome bad = DecodeExact(tiff, Codes(true, 8, {256, 65, 300, 66, 257}), 8);
  EXPECT_TRUE(bad.threw);
  EXPECT_EQ(bad.message, "TIF LZW: invalid opcode.");
  EXPECT_EQ(bad.out[0], 65) << "what was written before the fault stays";
  EXPECT_EQ(bad.out[1], 0xEE);

  TGIFLZW gif;
  gif.InitialCodeSize = 2;
  // Clear 4, end 5, first free code 6, 3-bit codes least significant bit first.
  EXPECT_EQ(Codes(false, 2, {4, 1, 2, 6, 5}), (Bytes{0x8C, 0x5C}));
  EXPECT_EQ(DecodeExact(gif, Codes(false, 2, {4, 1, 2, 6, 5}), 4).out, (Bytes{1, 2, 1, 2}));
  EXPECT_EQ(DecodeExact(gif, Codes(false, 2, {4, 3, 6, 5}), 3).out, (Bytes{3, 3, 3}));
  bad = DecodeExact(gif, Codes(false, 2, {4, 1, 7, 5}), 4);
  EXPECT_TRUE(bad.threw);
  EXPECT_EQ(bad.message, "GIF LZW: invalid opcode.");
}

TEST(LzwDecoders, CodeWidthGrowsAtTheRightCode) {
  // TIFF: 254 distinct roots fill entries 258..510 (FreeCode 511), so the next
  // code is already 10 bits wide. GIF (size 8): one more code, FreeCode 512.
  for (bool tiff : {true, false}) {
    const uint32_t roots = tiff ? 254 : 255;
    std::vector<uint32_t> codes{256};
    Bytes expect;
    for (uint32_t i = 0; i < roots; ++i) {
      codes.push_back(i);
      expect.push_back(uint8_t(i));
    }
    codes.push_back(66);
    expect.push_back(66);
    codes.push_back(257);
    BitWriter w(tiff);
    for (size_t i = 0; i < codes.size(); ++i) w.Put(codes[i], i <= roots ? 9 : 10);
    const Bytes packed = w.Finish();
    TTIFFLZW t;
    TGIFLZW g;
    g.InitialCodeSize = 8;
    TDecoder& d = tiff ? static_cast<TDecoder&>(t) : static_cast<TDecoder&>(g);
    EXPECT_EQ(DecodeExact(d, packed, expect.size() + 4).out, [&] {
      Bytes e = expect;
      e.insert(e.end(), 4, 0xEE);
      return e;
    }()) << (tiff ? "TIFF" : "GIF");
  }
}

TEST(LzwDecoders, StopsWhenFullOrAtEndCode) {
  struct Case {
    std::vector<uint32_t> codes;
    size_t unpacked;
    Bytes expect;
  };
  const std::vector<Case> cases = {
      {{256, 65, 66, 258, 257}, 2, {65, 66}},               // full: 258 not expanded
      {{256, 65, 66, 258, 257}, 3, {65, 66, 65}},           // string cut at the end
      {{256, 65, 66, 258, 500, 257}, 4, {65, 66, 65, 66}},  // full before the bad code
      {{256, 65, 257, 66, 67}, 3, {65, 0xEE, 0xEE}},        // end code stops at once
      {{256, 65, 66}, 4, {65, 66, 0xEE, 0xEE}},             // input used up
      {{65, 66, 258}, 4, {65, 66, 65, 66}},                 // no leading clear code
      {{256, 65, 256, 66, 257}, 2, {65, 66}},               // clear in the middle
      {{256, 65}, 0, {}},
  };
  for (const Case& c : cases) {
    TTIFFLZW tiff;
    Outcome r = DecodeExact(tiff, Codes(true, 8, c.codes), c.unpacked);
    EXPECT_FALSE(r.threw);
    EXPECT_EQ(r.out, c.expect) << "TIFF case with " << c.codes.size() << " codes, size " << c.unpacked;
    std::vector<uint32_t> g = c.codes;  // the same codes mean the same for GIF size 8
    TGIFLZW gif;
    gif.InitialCodeSize = 8;
    r = DecodeExact(gif, Codes(false, 8, g), c.unpacked);
    EXPECT_FALSE(r.threw);
    EXPECT_EQ(r.out, c.expect) << "GIF case with " << c.codes.size() << " codes, size " << c.unpacked;
  }
}

TEST(LzwDecoders, RoundTripsFromIndependentEncoder) {
  // Long data fills the 4096-entry table many times over.
  for (bool clearWhenFull : {true, false}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const Bytes data = SampleData(150000 + seed * 1000, 8, seed);
      TTIFFLZW tiff;
      const Bytes packed = LzwEncode(data, true, 8, clearWhenFull);
      Outcome r = DecodeExact(tiff, packed, data.size());
      EXPECT_FALSE(r.threw) << r.message;
      EXPECT_TRUE(r.out == data) << "TIFF seed " << seed << " clear " << clearWhenFull;
      // The same object decodes a second strip just as well.
      r = DecodeExact(tiff, packed, data.size());
      EXPECT_TRUE(r.out == data);
    }
    for (uint32_t m = 2; m <= 8; ++m) {
      const Bytes data = SampleData(120000, m, 100 + m);
      TGIFLZW gif;
      gif.InitialCodeSize = uint8_t(m);
      const Bytes packed = LzwEncode(data, false, m, clearWhenFull);
      Outcome r = DecodeExact(gif, packed, data.size());
      EXPECT_FALSE(r.threw) << r.message;
      EXPECT_TRUE(r.out == data) << "GIF size " << m << " clear " << clearWhenFull;
    }
  }
}

TEST(LzwDecoders, TableFullWithoutClearKeepsEveryEntry) {
  // Random bytes fill the table fast; past that point a decoder that rewrites its
  // last entry would go wrong on the first code naming it.
  std::mt19937 rng(7);
  Bytes data(60000);
  for (auto& b : data) b = uint8_t(rng() % 16);
  // Repeat the early part, whose strings are in the frozen table.
  data.insert(data.end(), data.begin(), data.begin() + 30000);
  TGIFLZW gif;
  gif.InitialCodeSize = 8;
  const Bytes packed = LzwEncode(data, false, 8, false);
  Outcome r = DecodeExact(gif, packed, data.size());
  EXPECT_FALSE(r.threw);
  EXPECT_TRUE(r.out == data);
}

TEST(LzwDecoders, DamagedStreamsStayInsideTheirBuffers) {
  std::mt19937 rng(11);
  const Bytes data = SampleData(20000, 8, 5);
  for (bool tiff : {true, false}) {
    const Bytes packed = LzwEncode(data, tiff, 8, true);
    for (int trial = 0; trial < 300; ++trial) {
      Bytes p = packed;
      const int kind = trial % 3;
      if (kind == 0) {
        p.resize(rng() % p.size());  // truncated: the output is a prefix of the data
      } else if (kind == 1) {
        for (int k = 0; k < 1 + trial % 5; ++k) p[rng() % p.size()] ^= uint8_t(1u << (rng() % 8));
      } else {
        for (auto& b : p) b = uint8_t(rng());  // noise
      }
      const size_t unpacked = trial % 7 == 0 ? rng() % data.size() : data.size();
      TTIFFLZW t;
      TGIFLZW g;
      g.InitialCodeSize = 8;
      TDecoder& d = tiff ? static_cast<TDecoder&>(t) : static_cast<TDecoder&>(g);
      Outcome r = DecodeExact(d, p, unpacked);
      if (r.threw) { EXPECT_EQ(r.message, tiff ? "TIF LZW: invalid opcode." : "GIF LZW: invalid opcode."); }
      if (kind == 0) {
        EXPECT_FALSE(r.threw);
        size_t written = 0;
        while (written < unpacked && r.out[written] == data[written]) ++written;
        for (size_t i = written; i < unpacked; ++i) ASSERT_EQ(r.out[i], 0xEE) << "byte " << i << " trial " << trial;
      }
    }
  }
  // PackedSize larger than the bytes held, and negative sizes.
  TTIFFLZW t;
  const Bytes packed = LzwEncode(data, true, 8, true);
  Bytes cut(packed.begin(), packed.begin() + long(packed.size() / 2));
  Outcome r = DecodeExact(t, cut, data.size(), int32_t(packed.size()));
  EXPECT_FALSE(r.threw);
  EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + 100, data.begin()));
  EXPECT_EQ(DecodeExact(t, packed, 16, -5).out, Bytes(16, 0xEE));
}

TEST(LzwDecoders, BytesPastTheDecodedDataKeepTheCallersValues) {
  // Strings are copied in blocks that may run past their end; wherever decoding
  // stops (end code, input used up, bad code) the bytes beyond must be untouched.
  const Bytes data = SampleData(3001, 8, 21);
  for (bool tiff : {true, false}) {
    Bytes packed = LzwEncode(data, tiff, 8, true);
    TTIFFLZW t;
    TGIFLZW g;
    g.InitialCodeSize = 8;
    TDecoder& d = tiff ? static_cast<TDecoder&>(t) : static_cast<TDecoder&>(g);
    Bytes expect = data;
    expect.resize(data.size() + 77, 0xEE);
    EXPECT_TRUE(DecodeExact(d, packed, expect.size()).out == expect) << "end code";
    packed.resize(packed.size() - 3);  // drops the end code and the last codes
    Outcome r = DecodeExact(d, packed, expect.size());
    size_t same = 0;
    while (r.out[same] == data[same]) ++same;
    EXPECT_GT(same, data.size() - 10);
    EXPECT_TRUE(std::all_of(r.out.begin() + long(same), r.out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
  // A bad code after many strings: all before it stays, nothing after it changes.
  std::vector<uint32_t> codes{256};
  for (uint32_t i = 0; i < 200; ++i) { codes.push_back(i % 7 == 0 && i > 20 ? 258 + i % 10 : i); }
  TTIFFLZW probe;
  codes.push_back(257);
  Outcome good = DecodeExact(probe, Codes(true, 8, codes), 4000);
  ASSERT_FALSE(good.threw);
  ASSERT_GT(std::count(good.out.begin(), good.out.end(), 0xEE), 3000);
  codes.back() = 500;  // past FreeCode (457), then the end code
  codes.push_back(257);
  Outcome bad = DecodeExact(probe, Codes(true, 8, codes), 4000);
  EXPECT_TRUE(bad.threw);
  EXPECT_TRUE(bad.out == good.out);
}

TEST(LzwDecoders, GifCodeSizeAboveElevenIsRefused) {
  for (uint8_t m : {12, 13, 200, 255}) {
    TGIFLZW gif;
    gif.InitialCodeSize = m;
    Outcome r = DecodeExact(gif, Bytes(64, 0x55), 32);
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(r.message, "GIF LZW: invalid opcode.");
    EXPECT_EQ(r.out, Bytes(32, 0xEE));
  }
  // Even root codes that would make sense at that size.
  BitWriter w(false);
  w.Put(65, 13);
  w.Put(66, 13);
  TGIFLZW twelve;
  twelve.InitialCodeSize = 12;
  Outcome r = DecodeExact(twelve, w.Finish(), 4);
  EXPECT_TRUE(r.threw);
  EXPECT_EQ(r.out, Bytes(4, 0xEE));
  // Eleven is the largest size that works: roots up to 2047.
  Bytes data = SampleData(5000, 8, 3);
  TGIFLZW gif;
  gif.InitialCodeSize = 11;
  EXPECT_TRUE(DecodeExact(gif, LzwEncode(data, false, 11, true), data.size()).out == data);
}

TEST(LzwDecoders, FirstCodeAfterClearMustBeARoot) {
  // 258 right after a clear names an entry that does not exist yet.
  TTIFFLZW tiff;
  Outcome r = DecodeExact(tiff, Codes(true, 8, {256, 65, 66, 256, 258, 257}), 8);
  EXPECT_TRUE(r.threw);
  EXPECT_EQ(r.message, "TIF LZW: invalid opcode.");
  EXPECT_EQ(r.out, (Bytes{65, 66, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// LZW decoded the textbook way: each entry a prefix code and a last byte, a string
// unwound through a stack, bits taken a byte at a time. It keeps the same choices
// for damaged data (a first code that is not a root is refused, and GIF's table
// stays frozen once full), so on every stream both must agree byte for byte.
class ChainLzw {
public:
  ChainLzw(bool tiff, uint32_t minSize) : tiff_(tiff), min_(minSize) {
    clear_ = tiff ? 256 : 1u << minSize;
    Reset();
    for (uint32_t i = 0; i < clear_; ++i) {
      prefix_[i] = 4096;
      suffix_[i] = uint8_t(i);
    }
  }
  uint32_t Clear() const { return clear_; }
  uint32_t Width() const { return size_; }
  uint32_t Free() const { return free_; }
  bool AfterClear() const { return old_ == 4096; }
  // Appends code's string to out (cut at cap); false for an invalid code.
  bool Expand(uint32_t code, Bytes& out, size_t cap) {
    if (code == clear_) {
      Reset();
      return true;
    }
    if (code > free_) return false;
    if (old_ == 4096) {
      if (code > clear_) return false;
      first_ = suffix_[code];
      if (out.size() < cap) out.push_back(first_);
      old_ = code;
      return true;
    }
    const uint32_t in = code;
    uint32_t sp = 0;
    if (code == free_) {
      stack_[sp++] = first_;
      code = old_;
    }
    while (code > clear_) {
      stack_[sp++] = suffix_[code];
      code = prefix_[code];
    }
    first_ = suffix_[code];
    stack_[sp++] = first_;
    if (free_ < 4096) {
      prefix_[free_] = old_;
      suffix_[free_] = first_;
      // TIFF widens once FreeCode has reached the mask, GIF once the mask's entry is filled.
      if (tiff_) ++free_;
      if (free_ == (1u << size_) - 1 && size_ < 12) ++size_;
      if (!tiff_) ++free_;
    }
    old_ = in;
    while (sp > 0 && out.size() < cap) out.push_back(stack_[--sp]);
    return true;
  }
  // The whole stream; returns false when a code was refused.
  bool Decode(const Bytes& packed, size_t cap, Bytes& out) {
    Reset();
    out.clear();
    uint32_t data = 0, bits = 0;
    for (uint8_t b : packed) {
      data += tiff_ ? uint32_t(b) << (24 - bits) : uint32_t(b) << bits;
      bits += 8;
      while (bits >= size_) {
        uint32_t code;
        if (tiff_) {
          code = data >> (32 - size_);
          data <<= size_;
        } else {
          code = data & ((1u << size_) - 1);
          data >>= size_;
        }
        bits -= size_;
        if (code == clear_ + 1 || out.size() >= cap) return true;
        if (!Expand(code, out, cap)) return false;
      }
    }
    return true;
  }

private:
  void Reset() {
    size_ = tiff_ ? 9 : min_ + 1;
    free_ = clear_ + 2;
    old_ = 4096;
  }
  bool tiff_;
  uint32_t min_, clear_ = 0, size_ = 0, free_ = 0, old_ = 4096;
  uint32_t prefix_[4096] = {};
  uint8_t suffix_[4096] = {}, stack_[4096] = {}, first_ = 0;
};

TEST(LzwDecoders, AgreeWithPrefixChainDecoding) {
  // Random code sequences, not an encoder's: any earlier entry, the entry being
  // defined, clears anywhere, tables run full and kept, bad codes, end codes, cut
  // input and outputs of every size, each decoded into an exact-size buffer.
  std::mt19937 rng(2024);
  TTIFFLZW reusedTiff;
  TGIFLZW reusedGif;
  for (int trial = 0; trial < 3000; ++trial) {
    const bool tiff = trial % 2 == 0;
    const uint32_t m = tiff ? 8 : rng() % 12;
    ChainLzw model(tiff, m);
    Bytes sink;
    BitWriter w(tiff);
    const int codes = 1 + int(rng() % (trial % 8 == 0 ? 9000 : 400));
    const uint32_t badPerMille = rng() % 4 == 0 ? 5 : 0, clearPerMille = rng() % 3 == 0 ? 2 : 0;
    for (int i = 0; i < codes; ++i) {
      const uint32_t most = (1u << model.Width()) - 1, roll = rng() % 1000;
      uint32_t code;
      if (roll < badPerMille) {
        // Anything, or just past the next free code (right after a clear, that is the
        // entry being defined, which cannot exist yet).
        code = rng() % 2 ? rng() % (most + 1) : std::min(model.Free() + uint32_t(rng() % 3), most);
      } else if (roll < badPerMille + clearPerMille || (i == 0 && rng() % 2)) {
        code = model.Clear();
      } else if (model.AfterClear() || rng() % 4 == 0) {
        code = rng() % model.Clear();
      } else {
        // An entry already defined, or now and then the one being defined.
        const uint32_t top = std::min(model.Free(), most);
        if (top < model.Clear() + 2) {
          code = rng() % model.Clear();
        } else {
          code = rng() % 8 == 0 ? top : model.Clear() + 2 + rng() % (top - model.Clear() - 1);
        }
      }
      w.Put(code, model.Width());
      if (code == model.Clear() + 1 || !model.Expand(code, sink, SIZE_MAX)) break;
      if (rng() % 3000 == 0) {
        w.Put(model.Clear() + 1, model.Width());
        break;
      }
    }
    Bytes packed = w.Finish();
    if (rng() % 5 == 0) packed.resize(rng() % (packed.size() + 1));
    Bytes full;
    ChainLzw(tiff, m).Decode(packed, SIZE_MAX, full);
    size_t unpacked = full.size() + (rng() % 3 == 0 ? rng() % 40 : 0);
    if (rng() % 4 == 0) unpacked = rng() % (full.size() + 1);
    Bytes expect;
    const bool valid = ChainLzw(tiff, m).Decode(packed, unpacked, expect);
    expect.resize(unpacked, 0xEE);

    TTIFFLZW freshTiff;
    TGIFLZW freshGif;
    reusedGif.InitialCodeSize = freshGif.InitialCodeSize = uint8_t(m);
    TDecoder& d = trial % 4 < 2 ? (tiff ? static_cast<TDecoder&>(reusedTiff) : reusedGif)
                                : (tiff ? static_cast<TDecoder&>(freshTiff) : freshGif);
    const Outcome r = DecodeExact(d, packed, unpacked);
    ASSERT_EQ(r.threw, !valid) << "trial " << trial;
    if (r.threw) { ASSERT_EQ(r.message, tiff ? "TIF LZW: invalid opcode." : "GIF LZW: invalid opcode."); }
    ASSERT_TRUE(r.out == expect) << "trial " << trial << (tiff ? " TIFF" : " GIF size ") << m << ", " << packed.size()
                                 << " bytes into " << unpacked;
  }
}

}  // namespace
