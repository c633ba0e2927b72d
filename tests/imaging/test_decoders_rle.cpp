// Run-length decoders and the Targa packet routines: the fixed examples, round trips
// through small encoders written here, and cut or damaged data in exact-size buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/decoders.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes from an exact-size heap copy into an exact-size heap buffer prefilled with
// 0xEE; returns the output and how far Source moved.
struct Outcome {
  // Bytes the decoder did not write still hold 0xEE here, which is how the tables tell "left
  // alone" from "written as zero".
  Bytes out;
  ptrdiff_t moved = 0;
};

// The end pointer comes from the real length while packedSize is passed on as given, so a case can
// make the two disagree: {0x00, x, 0x00, y} with packedSize 2 offers four bytes but allows two.
Outcome DecodeExact(TDecoder& d, const Bytes& packed, size_t unpacked, int32_t packedSize) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[packed.size() + 1]);
  if (!packed.empty()) std::memcpy(src.get(), packed.data(), packed.size());
  // An output of 0 bytes still gets a one-byte allocation; the fill and the copy into the result
  // then cover nothing.
  std::unique_ptr<uint8_t[]> dst(new uint8_t[unpacked ? unpacked : 1]);
  std::memset(dst.get(), 0xEE, unpacked);
  // Decode may advance s, so src keeps the start for measuring the distance.
  const uint8_t* s = src.get();
  d.Decode(s, src.get() + packed.size(), dst.get(), packedSize, int32_t(unpacked));
  Outcome r;
  r.moved = s - src.get();
  r.out.assign(dst.get(), dst.get() + unpacked);
  return r;
}

// Builds an expected output: the bytes that should be written, then the filler DecodeExact uses.
// Padded({p}, 3) is {p, 0xEE, 0xEE}; an n below the size of b would cut b.
Bytes Padded(Bytes b, size_t n) {
  b.resize(n, 0xEE);
  return b;
}

// Decoder objects are reused across the cases, so a result must not depend on the calls before it.
TEST(RunLengthDecoders, FixedExamples) {
  const uint8_t x = 0x11, y = 0x22, z = 0x33, p = 0x44, q = 0x55, r = 0x66, s = 0x77;
  TPackbitsRLE packbits;
  TPCXRLE pcx;
  // Both 16-bit set-ups read two-byte counts and samples. Without Wide just the high byte of a
  // sample comes out, 0x12 0x34 giving 0x12; with it both bytes do, in the order stored.
  TSGIRLE sgi8, sgi16, sgiWide;
  sgi8.SampleSize = 1;
  sgi16.SampleSize = 2;
  sgiWide.SampleSize = 2;
  sgiWide.Wide = true;
  TRLADecoder rla;
  struct Case {
    const char* name;
    TDecoder* d;
    Bytes packed;
    size_t unpacked;
    int32_t packedSize;  // -1: the packed length
    Bytes expect;
  };
  // A packbits header h above 0x80 repeats the next byte 257 - h times, so 0xFE gives 3 and 0x81
  // gives 128, cut to the 5 wanted; below 0x80 it copies h + 1 bytes. RLA turns the sign round:
  // 0x02 repeats 3 times, 0xFE copies 2 bytes. PCX counts in the low six bits of a byte from 0xC0
  // up, so 0xC0 0x09 yields nothing and 0xC1 0xC5 one 0xC5. SGI copies when the high bit is set,
  // repeats when it is clear and stops at a zero count; half a sample is not written.
  const std::vector<Case> cases = {
      {"packbits run", &packbits, {0xFE, 0xAA}, 3, -1, {0xAA, 0xAA, 0xAA}},
      {"packbits literal", &packbits, {0x02, x, y, z}, 3, -1, {x, y, z}},
      {"packbits no-op", &packbits, {0x80}, 2, -1, {0xEE, 0xEE}},
      {"packbits mixed", &packbits, {0x80, 0x00, x, 0xFF, y, 0x01, z, p}, 5, -1, {x, y, y, z, p}},
      {"packbits run cut", &packbits, {0x81, x}, 5, -1, {x, x, x, x, x}},
      {"packbits literal cut by output", &packbits, {0x03, x, y, z, p, 0xFF, q}, 3, -1, {x, y, z}},
      {"packbits literal cut by input", &packbits, {0x05, x, y}, 4, -1, {x, y, 0xEE, 0xEE}},
      {"packbits PackedSize bounds", &packbits, {0x00, x, 0x00, y}, 2, 2, {x, 0xEE}},
      {"pcx example", &pcx, {0xC3, 0x07, 0xC3, 0x08}, 5, 0, {7, 7, 7, 8, 8}},
      {"pcx literal and zero run", &pcx, {0x05, 0xC0, 0x09, 0xC1, 0xC5, 0xBF}, 3, 0, {5, 0xC5, 0xBF}},
      {"pcx run without value", &pcx, {0x05, 0xC4}, 3, 0, {5, 0xEE, 0xEE}},
      {"sgi 8-bit", &sgi8, {0x83, p, q, r, 0x02, s, 0x00, x}, 6, 0, {p, q, r, s, s, 0xEE}},
      {"sgi 8-bit no end", &sgi8, {0x05, s, 0x82, x}, 9, 0, {s, s, s, s, s, x, 0xEE, 0xEE, 0xEE}},
      {"sgi 8-bit cut", &sgi8, {0x7F, s, 0x83, x, y, z}, 4, 0, {s, s, s, s}},
      {"sgi 16-bit",
       &sgi16,
       {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x03, 0xAB, 0xCD, 0x00, 0x00},
       5,
       0,
       {0x12, 0x56, 0xAB, 0xAB, 0xAB}},
      {"sgi 16-bit half sample", &sgi16, {0x00, 0x83, 0x12, 0x34, 0x56}, 3, 0, {0x12, 0xEE, 0xEE}},
      {"sgi whole samples",
       &sgiWide,
       {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x02, 0xAB, 0xCD, 0x00, 0x00},
       8,
       0,
       {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0xAB, 0xCD}},
      {"sgi whole samples cut by output", &sgiWide, {0x00, 0x05, 0xAB, 0xCD}, 5, 0, {0xAB, 0xCD, 0xAB, 0xCD, 0xEE}},
      {"sgi whole samples half sample",
       &sgiWide,
       {0x00, 0x83, 0x12, 0x34, 0x56},
       6,
       0,
       {0x12, 0x34, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"rla run", &rla, {0x02, x}, 3, -1, {x, x, x}},
      {"rla literal", &rla, {0xFE, x, y}, 2, -1, {x, y}},
      {"rla cut", &rla, {0x7F, x, 0xFD, y, z, p}, 4, -1, {x, x, x, x}},
      {"rla literal cut by input", &rla, {0xFC, x, y}, 4, -1, {x, y, 0xEE, 0xEE}},
      {"rla PackedSize bounds", &rla, {0x00, x, 0x00, y}, 2, 2, {x, 0xEE}},
      {"nothing wanted", &packbits, {0xFE, 0xAA}, 0, -1, {}},
  };
  for (const Case& c : cases) {
    // PCX and SGI cases pass a plain 0 and still expect output, so those decoders must take their
    // input bound from the end pointer.
    const int32_t ps = c.packedSize < 0 ? int32_t(c.packed.size()) : c.packedSize;
    Outcome o = DecodeExact(*c.d, c.packed, c.unpacked, ps);
    EXPECT_EQ(o.out, c.expect) << c.name;
    // The decoders in this table leave Source at the start, unlike TCUTRLE in the next test.
    EXPECT_EQ(o.moved, 0) << c.name;
  }
}

// A row starts with a two-byte length, but its end is found by reading packets up to the zero
// count. The cases store 9 for 9 bytes in all, CutEncode stores the size without the length bytes,
// and both must leave Source just past the zero. In "example" the length, 0x03 with three bytes,
// 0x82 with one and the zero make 9, so 0xAA is left unread.
TEST(RunLengthDecoders, CutMovesSourceToTheNextRow) {
  const uint8_t p = 1, q = 2, r = 3, s = 4;
  struct Case {
    const char* name;
    Bytes packed;
    size_t unpacked;
    Bytes expect;
    // When the data ends early Source must stop at its end: {9} holds half a length and moves by
    // 1, not 2.
    ptrdiff_t moved;
  };
  const std::vector<Case> cases = {
      {"example", {9, 0, 0x03, p, q, r, 0x82, s, 0x00, 0xAA}, 5, {p, q, r, s, s}, 9},
      // A row longer than the output is still read to its zero.
      {"longer than the row", {9, 0, 0x03, p, q, r, 0x85, s, 0x00, 0xAA}, 4, {p, q, r, s}, 9},
      {"data runs out in a literal", {9, 0, 0x05, p, q}, 6, Padded({p, q}, 6), 5},
      {"data runs out before the value", {9, 0, 0x81, p, 0x83}, 3, Padded({p}, 3), 5},
      {"only a length", {9}, 3, Padded({}, 3), 1},
      {"nothing", {}, 3, Padded({}, 3), 0},
  };
  for (const Case& c : cases) {
    TCUTRLE cut;
    Outcome o = DecodeExact(cut, c.packed, c.unpacked, 0);
    EXPECT_EQ(o.out, c.expect) << c.name;
    EXPECT_EQ(o.moved, c.moved) << c.name;
  }
}

// Encoders from the format rules, with packet lengths varied by the generator.
Bytes PackBitsEncode(const Bytes& d, std::mt19937& rng) {
  Bytes out;
  size_t i = 0;
  while (i < d.size()) {
    // 0x80 is a header that stands for no data, so it may be slipped in before a packet.
    if (rng() % 5 == 0) out.push_back(0x80);
    // 128 is the longest run one header can hold; the rest of a longer one goes into later
    // packets.
    size_t run = 1;
    while (i + run < d.size() && run < 128 && d[i + run] == d[i]) ++run;
    if (run >= 2) {
      // Picks 2 to run, so a run may be split into several packets. run is at least 2 here, which
      // keeps the modulus above zero.
      run = 2 + rng() % (run - 1);
      // The header is 1 - run as a signed byte: 3 gives -2, or 0xFE, and 128 gives -127, or 0x81.
      // A run of 1 would give 0 and be read as a literal.
      out.push_back(uint8_t(1 - int(run)));
      out.push_back(d[i]);
    } else {
      // A literal may go on into equal neighbours, which the format allows. The clip to what is
      // left keeps the iterators inside d.
      run = std::min<size_t>(1 + rng() % 128, d.size() - i);
      out.push_back(uint8_t(run - 1));
      out.insert(out.end(), d.begin() + long(i), d.begin() + long(i + run));
    }
    i += run;
  }
  return out;
}

Bytes RlaEncode(const Bytes& d, std::mt19937& rng) {
  Bytes out;
  size_t i = 0;
  while (i < d.size()) {
    size_t run = 1;
    while (i + run < d.size() && run < 128 && d[i + run] == d[i]) ++run;
    // A lone byte may also go out as a run of one, header 0x00. The generator is drawn on here
    // only when run is 1.
    if (run >= 2 || rng() % 3 == 0) {
      run = 1 + rng() % run;
      out.push_back(uint8_t(run - 1));
      out.push_back(d[i]);
    } else {
      run = std::min<size_t>(1 + rng() % 128, d.size() - i);
      // The negated count as a byte: 2 becomes 0xFE, and 128 becomes 0x80, which is a full literal
      // here and not the no-op it is in packbits.
      out.push_back(uint8_t(-int(run)));
      out.insert(out.end(), d.begin() + long(i), d.begin() + long(i + run));
    }
    i += run;
  }
  return out;
}

Bytes PcxEncode(const Bytes& d, std::mt19937& rng) {
  Bytes out;
  size_t i = 0;
  while (i < d.size()) {
    // The scan stops at 63, the most that six count bits hold: 0xC0 | 63 is 0xFF.
    size_t run = 1;
    while (i + run < d.size() && run < 63 && d[i + run] == d[i]) ++run;
    run = 1 + rng() % run;
    // A single byte from 0xC0 up has to go out as a run of one, 0xC5 as 0xC1 0xC5, since on its
    // own it would be read as a count. Smaller ones take that form now and then.
    if (run > 1 || d[i] >= 0xC0 || rng() % 4 == 0) {
      out.push_back(uint8_t(0xC0 | run));
      out.push_back(d[i]);
    } else {
      out.push_back(d[i]);
    }
    i += run;
  }
  return out;
}

// With wide set, counts and samples take two bytes, high byte first, as sgi16 reads them.
Bytes SgiEncode(const Bytes& d, bool wide, std::mt19937& rng) {
  Bytes out;
  auto count = [&](uint32_t c) {
    if (wide) out.push_back(0);
    out.push_back(uint8_t(c));
  };
  auto sample = [&](uint8_t v) {
    out.push_back(v);
    // Being random, this byte makes a decoder that picks the wrong half fail the round trip.
    if (wide) out.push_back(uint8_t(rng()));  // the low byte is dropped
  };
  size_t i = 0;
  while (i < d.size()) {
    size_t run = 1;
    while (i + run < d.size() && run < 127 && d[i + run] == d[i]) ++run;
    if (run >= 2) {
      run = 1 + rng() % run;
      count(uint32_t(run));
      sample(d[i]);
    } else {
      run = std::min<size_t>(1 + rng() % 127, d.size() - i);
      // The high bit marks a literal, the reverse of CutEncode. Seven bits are left for the count,
      // hence the limit of 127.
      count(uint32_t(0x80 | run));
      for (size_t k = 0; k < run; ++k) sample(d[i + k]);
    }
    i += run;
  }
  // A zero count ends the row, so no packet before it may have one; run is at least 1 in both
  // branches.
  count(0);
  return out;
}

Bytes CutEncode(const Bytes& d, std::mt19937& rng) {
  Bytes body;
  size_t i = 0;
  while (i < d.size()) {
    size_t run = 1;
    while (i + run < d.size() && run < 127 && d[i + run] == d[i]) ++run;
    if (run >= 2) {
      run = 1 + rng() % run;
      body.push_back(uint8_t(0x80 | run));
      body.push_back(d[i]);
    } else {
      run = std::min<size_t>(1 + rng() % 127, d.size() - i);
      body.push_back(uint8_t(run));
      body.insert(body.end(), d.begin() + long(i), d.begin() + long(i + run));
    }
    i += run;
  }
  body.push_back(0);
  // Low byte first, counting the packets and the closing zero but not these two bytes. A packet
  // takes at most two bytes for each row byte it covers, so a row of 5000 gives at most 10001,
  // which fits in 16 bits.
  Bytes out{uint8_t(body.size()), uint8_t(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Mixes runs of 1 to 300 with stretches of 1 to 200 random bytes. The longer runs exceed the
// packet limits of 63, 127 and 128, so the encoders have to split them.
Bytes RowWithRuns(size_t n, std::mt19937& rng) {
  Bytes d;
  while (d.size() < n) {
    if (rng() % 2) {
      d.insert(d.end(), 1 + rng() % 300, uint8_t(rng()));
    } else {
      for (int k = rng() % 200; k >= 0; --k) d.push_back(uint8_t(rng()));
    }
  }
  d.resize(n);
  return d;
}

TEST(RunLengthDecoders, RoundTripsAndDamage) {
  std::mt19937 rng(3);
  TPackbitsRLE packbits;
  TPCXRLE pcx;
  TSGIRLE sgi8, sgi16;
  sgi8.SampleSize = 1;
  sgi16.SampleSize = 2;
  TRLADecoder rla;
  TCUTRLE cut;
  for (int trial = 0; trial < 40; ++trial) {
    const Bytes row = RowWithRuns(1 + rng() % 5000, rng);
    struct Kind {
      const char* name;
      TDecoder* d;
      Bytes packed;
    };
    const std::vector<Kind> kinds = {
        {"packbits", &packbits, PackBitsEncode(row, rng)},
        {"pcx", &pcx, PcxEncode(row, rng)},
        {"sgi8", &sgi8, SgiEncode(row, false, rng)},
        {"sgi16", &sgi16, SgiEncode(row, true, rng)},
        {"rla", &rla, RlaEncode(row, rng)},
        {"cut", &cut, CutEncode(row, rng)},
    };
    for (const Kind& k : kinds) {
      Outcome o = DecodeExact(*k.d, k.packed, row.size(), int32_t(k.packed.size()));
      ASSERT_TRUE(o.out == row) << k.name << " trial " << trial;
      // The closing zero is the last byte of the packed row, so a full decode leaves Source at the
      // end of the data.
      if (k.d == &cut) { EXPECT_EQ(o.moved, ptrdiff_t(k.packed.size())); }
      // Truncated: a prefix of the row comes out, the rest is untouched.
      const size_t keep = rng() % k.packed.size();
      // keep is below the packed size, so at least one byte goes; the cut can fall inside a packet
      // or leave nothing.
      Bytes cutShort(k.packed.begin(), k.packed.begin() + long(keep));
      // packedSize still states the uncut length, so the end pointer has to stop the decoder.
      o = DecodeExact(*k.d, cutShort, row.size(), int32_t(k.packed.size()));
      // A row byte that happens to be 0xEE counts as matched even if it was not written; the bytes
      // after the first mismatch must still be filler.
      size_t same = 0;
      while (same < row.size() && o.out[same] == row[same]) ++same;
      for (size_t i = same; i < row.size(); ++i) ASSERT_EQ(o.out[i], 0xEE) << k.name << " trial " << trial;
      // A shorter output and noise: only the buffers' bounds matter (ASan checks them).
      Bytes noise(k.packed.size());
      for (auto& b : noise) b = uint8_t(rng());
      // Claims 100 bytes more than there are. A row of one byte asks for no output here.
      DecodeExact(*k.d, noise, row.size() / 2, int32_t(noise.size()) + 100);
      DecodeExact(*k.d, k.packed, row.size() / 3, int32_t(k.packed.size()));
    }
  }
}

TEST(RunLengthDecoders, PcxPiecesGiveTheWholeDecode) {
  // The data fed in blocks of every size and the expansion taken in pieces of
  // every size, 0 and 1 among them, give the whole data decoded at once into
  // zeroed memory: runs that cross the pieces' ends, run bytes at a block's end,
  // runs of 0 and of more than 8, a run byte at the very end, data that stops
  // before the pieces do; pieces and blocks large enough to be taken 64 data
  // bytes at a time. Blocks and pieces sit in exact-size heap buffers.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const Bytes row = RowWithRuns(1 + rng() % 30000, rng);
    Bytes packed = PcxEncode(row, rng);
    if (trial % 3 == 1)
      for (auto& b : packed)
        if (rng() % 8 == 0) b = uint8_t(rng());
    if (trial % 5 == 2) packed.push_back(0xC0 | uint8_t(rng()));
    if (trial % 7 == 3) packed.resize(rng() % (packed.size() + 1));
    // Up to 199 bytes more than the row, so pieces may go on after the data ends. They are
    // prefilled with 0xEE, so the expander has to write the zeros that expect holds there.
    const size_t total = row.size() + rng() % 200;
    std::unique_ptr<uint8_t[]> src(new uint8_t[packed.size() + 1]);
    if (!packed.empty()) std::memcpy(src.get(), packed.data(), packed.size());
    Bytes expect(total, 0);
    const uint8_t* from = src.get();
    TPCXRLE().Decode(from, src.get() + packed.size(), expect.data(), 0, int32_t(total));

    TPCXExpander pieces;
    std::unique_ptr<uint8_t[]> block;
    size_t fed = 0, blockSize = 0;
    // Starts with no data at all; the flag is already true when the resize above left packed
    // empty, and Next must then give zeros.
    pieces.Feed(nullptr, nullptr, packed.empty());
    Bytes got;
    while (got.size() < total) {
      const size_t kind = rng() % 4;
      // One piece in four has 0 to 2 bytes, one in four up to 399 and the rest up to 19999, each
      // clipped to what is still wanted.
      const size_t n = std::min<size_t>(total - got.size(), kind == 0   ? rng() % 3
                                                            : kind == 1 ? rng() % 400
                                                                        : rng() % 20000);
      std::unique_ptr<uint8_t[]> piece(new uint8_t[n ? n : 1]);
      std::memset(piece.get(), 0xEE, n);
      size_t done = pieces.Next(piece.get(), n);
      while (done < n) {
        // The next block, after the bytes the last one left.
        const size_t keep = pieces.Unused();
        ASSERT_LE(keep, 1u);
        const size_t more = std::min<size_t>(packed.size() - fed, 1 + (rng() % 2 ? rng() % 300 : rng() % 5000));
        std::unique_ptr<uint8_t[]> next(new uint8_t[keep + more]);
        // block and blockSize still describe the old block here, so this copy must come before
        // they are replaced.
        if (keep) std::memcpy(next.get(), block.get() + blockSize - keep, keep);
        std::memcpy(next.get() + keep, packed.data() + fed, more);
        fed += more;
        // Frees the old block, so the expander must not read from it again; Feed hands over the
        // new range before the next call to Next.
        block = std::move(next);
        blockSize = keep + more;
        // The flag says that no more data will come. From then on Next has to fill the piece, or
        // this loop would not end.
        pieces.Feed(block.get(), block.get() + blockSize, fed == packed.size());
        done += pieces.Next(piece.get() + done, n - done);
      }
      got.insert(got.end(), piece.get(), piece.get() + n);
    }
    ASSERT_TRUE(got == expect) << "trial " << trial;
  }
}

TEST(TargaPackets, DecodeExamplesAndBounds) {
  const uint8_t B = 1, G = 2, R = 3;
  struct Case {
    const char* name;
    Bytes packed;
    uint32_t unpacked;
    int32_t bits;
    Bytes expect;
    int32_t consumed;
  };
  // The low seven bits plus one count pixels and the high bit marks a run: 0x81 is two copies,
  // 0x02 three raw pixels. The result is the number of bytes consumed. A raw packet that
  // overshoots the output is still consumed whole, 7 bytes for three 16-bit pixels though two fit.
  // Raw data that ends early is copied as far as it goes, even half a pixel, while a run with an
  // incomplete pixel writes nothing yet counts its bytes.
  const std::vector<Case> cases = {
      {"run 24", {0x81, B, G, R}, 6, 24, {B, G, R, B, G, R}, 4},
      {"unknown depth", {0x81, B, G, R}, 6, 12, Padded({}, 6), 0},
      {"raw 8", {0x02, 7, 8, 9, 0x80, 5}, 4, 8, {7, 8, 9, 5}, 6},
      {"15 bits", {0x80, 0x34, 0x12, 0x00, 0x78, 0x56}, 4, 15, {0x34, 0x12, 0x78, 0x56}, 6},
      {"run 32", {0x82, 1, 2, 3, 4}, 12, 32, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, 5},
      {"run crossing the end", {0x83, B, G, R, 0x00, 9, 9, 9}, 6, 24, {B, G, R, B, G, R}, 4},
      {"raw crossing the end", {0x02, 1, 2, 3, 4, 5, 6}, 4, 16, {1, 2, 3, 4}, 7},
      {"raw cut by input", {0x02, 1, 2, 3}, 6, 16, Padded({1, 2, 3}, 6), 4},
      {"run cut by input", {0x81, 1, 2}, 6, 24, Padded({}, 6), 3},
      {"header only", {0x81}, 6, 24, Padded({}, 6), 1},
      {"nothing wanted", {0x81, B, G, R}, 0, 24, {}, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uint8_t[]> src(new uint8_t[c.packed.size()]);
    std::memcpy(src.get(), c.packed.data(), c.packed.size());
    std::unique_ptr<uint8_t[]> dst(new uint8_t[c.unpacked + 1]);
    std::memset(dst.get(), 0xEE, c.unpacked);
    const int32_t got = DecodeTargaRLE(src.get(), src.get() + c.packed.size(), dst.get(), c.unpacked, c.bits);
    EXPECT_EQ(got, c.consumed) << c.name;
    EXPECT_EQ(Bytes(dst.get(), dst.get() + c.unpacked), c.expect) << c.name;
  }
}

TEST(TargaPackets, EncodeExamples) {
  const uint8_t A = 0x41, Bv = 0x42, D = 0x44;
  auto encode = [](const Bytes& pixels, int32_t size) {
    const int32_t count = int32_t(pixels.size()) / size;
    Bytes out(2 * pixels.size() + 1);
    // Cuts the buffer to the returned size, so the comparisons also check the count of bytes
    // written.
    out.resize(size_t(EncodeTargaRLE(pixels.data(), out.data(), count, size)));
    return out;
  };
  EXPECT_EQ(encode({A, A, A, Bv, D}, 1), (Bytes{0x82, A, 0x01, Bv, D}));
  EXPECT_EQ(encode({A}, 1), (Bytes{0x00, A}));
  // 200 equal pixels split into 128 and 72, with headers 0x80 | 127 and 0x80 | 71.
  EXPECT_EQ(encode(Bytes(200, A), 1), (Bytes{0xFF, A, 0xC7, A}));
  Bytes distinct(200);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i);
  Bytes packed = encode(distinct, 1);
  // Two raw packets, 128 and 72 pixels, each behind one header byte; the second header is
  // therefore at index 129.
  ASSERT_EQ(packed.size(), 1 + 128 + 1 + 72u);
  EXPECT_EQ(packed[0], 127);
  EXPECT_EQ(packed[129], 71);
  // Runs are found by whole pixels: (1,2) twice, then (1,3), although the byte 1 recurs in all
  // three.
  EXPECT_EQ(encode({1, 2, 1, 2, 1, 3}, 2), (Bytes{0x81, 1, 2, 0x00, 1, 3}));
  EXPECT_EQ(EncodeTargaRLE(distinct.data(), packed.data(), 0, 1), 0);
  // A pixel size of 5 is refused with 0, as is a count of zero above.
  EXPECT_EQ(EncodeTargaRLE(distinct.data(), packed.data(), 4, 5), 0);
}

TEST(TargaPackets, EncodeThenDecodeEveryPixelSize) {
  std::mt19937 rng(9);
  for (int32_t size = 1; size <= 4; ++size) {
    const int32_t bits[] = {8, 16, 24, 32};
    for (int trial = 0; trial < 50; ++trial) {
      const int32_t count = 1 + int32_t(rng() % 700);
      // Rows of runs and noise, drawn from few values so equal neighbours happen.
      Bytes row;
      while (row.size() < size_t(count) * size) {
        Bytes px(static_cast<size_t>(size));
        for (auto& b : px) b = uint8_t(rng() % 3);
        // Half the time the pixel goes in once, otherwise 1 to 200 times, so some runs exceed the
        // 128 of one packet.
        for (int k = rng() % 2 ? int(rng() % 200) : 0; k >= 0; --k) row.insert(row.end(), px.begin(), px.end());
      }
      row.resize(size_t(count) * size);
      // A one-byte pixel in a packet of its own takes two bytes, so twice the row is the room the
      // encoder must keep to.
      std::unique_ptr<uint8_t[]> packed(new uint8_t[2 * row.size()]);
      const int32_t written = EncodeTargaRLE(row.data(), packed.get(), count, size);
      ASSERT_LE(size_t(written), 2 * row.size());
      std::unique_ptr<uint8_t[]> back(new uint8_t[row.size()]);
      const int32_t used =
          DecodeTargaRLE(packed.get(), packed.get() + written, back.get(), uint32_t(row.size()), bits[size - 1]);
      EXPECT_EQ(used, written);
      ASSERT_TRUE(Bytes(back.get(), back.get() + row.size()) == row) << "size " << size << " trial " << trial;
    }
  }
}

}  // namespace
