#pragma once
// A small TIFF writer for the reader's tests: a header (classic or BigTIFF),
// strips or tiles, one directory, with every field under the test's control; the
// encoders the pieces need (TIFF LZW with its early change, LZW as written before
// TIFF 6.0, PackBits; Deflate and ZSTD through their libraries), and a writer of
// whole pictures in any layout (MakePieces).
#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace tiff_test {

enum Type : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, LONG8 = 16 };

enum Tag : uint16_t {
  ImageWidth = 256,
  ImageLength = 257,
  BitsPerSample = 258,
  Compression = 259,
  Photometric = 262,
  StripOffsets = 273,
  SamplesPerPixel = 277,
  RowsPerStrip = 278,
  StripByteCounts = 279,
  FillOrder = 266,
  PlanarConfiguration = 284,
  Predictor = 317,
  ColorMap = 320,
  TileWidth = 322,
  TileLength = 323,
  TileOffsets = 324,
  TileByteCounts = 325,
  ExtraSamples = 338,
  SampleFormat = 339,
  JPEGTables = 347,
};

inline int TypeSize(uint16_t type) {
  switch (type) {
    case BYTE:
    case ASCII:
    case UNDEFINED:
    case 6: return 1;
    case SHORT:
    case 8: return 2;
    case LONG:
    case 9: return 4;
    default: return 8;
  }
}

class Builder {
public:
  explicit Builder(bool bigEndian = false) : be_(bigEndian) {}

  Builder& Set(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
    entries_[tag] = Entry{type, std::vector<uint64_t>(values.begin(), values.end()), -1};
    return *this;
  }
  Builder& Set64(uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
    entries_[tag] = Entry{type, std::move(values), -1};
    return *this;
  }
  // An entry whose Count field differs from its values (for hostile counts).
  Builder& SetCount(uint16_t tag, uint64_t count) {
    entries_[tag].countOverride = int64_t(count);
    return *this;
  }
  Builder& Remove(uint16_t tag) {
    entries_.erase(tag);
    return *this;
  }
  // Strip data; StripOffsets and StripByteCounts are filled in at Build with
  // these types unless the test sets them itself (autoLists false).
  Builder& Strips(std::vector<std::vector<uint8_t>> strips, uint16_t listType = LONG) {
    strips_ = std::move(strips);
    listType_ = listType;
    return *this;
  }
  // The pieces' bytes, and where the first lies when they precede the directory
  // (they follow the header back to back, in order).
  const std::vector<std::vector<uint8_t>>& Pieces() const { return strips_; }
  uint64_t FirstPieceOffset() const { return bigTiff ? 16 : 8; }
  Builder& ListType(uint16_t listType) {
    listType_ = listType;
    return *this;
  }
  bool autoLists = true;
  bool sortTags = true;      // false: entries are written in descending tag order
  bool stripsAtEnd = false;  // true: the strips follow the directory, so cutting the file cuts the last strip
  bool tiles = false;        // the pieces are listed as TileOffsets and TileByteCounts
  bool reverseData = false;  // the pieces' bytes lie in the file last piece first
  bool bigTiff = false;      // version 43: 8-byte offsets and counts, 20-byte entries
  uint16_t version = 42;

  std::vector<uint8_t> Build() const {
    if (!stripsAtEnd) return Layout(0);
    size_t stripBytes = 0;
    for (const auto& st : strips_) stripBytes += st.size();
    return Layout(Layout(0).size() - stripBytes);
  }

  void Put16(std::vector<uint8_t>& v, uint16_t x) const {
    if (be_) v.push_back(uint8_t(x >> 8)), v.push_back(uint8_t(x));
    else v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8));
  }
  void Put32(std::vector<uint8_t>& v, uint32_t x) const {
    if (be_) Put16(v, uint16_t(x >> 16)), Put16(v, uint16_t(x));
    else Put16(v, uint16_t(x)), Put16(v, uint16_t(x >> 16));
  }
  void Put64(std::vector<uint8_t>& v, uint64_t x) const {
    if (be_) Put32(v, uint32_t(x >> 32)), Put32(v, uint32_t(x));
    else Put32(v, uint32_t(x)), Put32(v, uint32_t(x >> 32));
  }
  void PutOffset(std::vector<uint8_t>& v, uint64_t x) const {
    if (bigTiff) Put64(v, x);
    else Put32(v, uint32_t(x));
  }

private:
  // Header, then strips (unless they go last, from stripBase on), values that do
  // not fit in an entry, and the directory.
  std::vector<uint8_t> Layout(uint64_t stripBase) const {
    std::vector<uint8_t> out;
    out.push_back(be_ ? 'M' : 'I');
    out.push_back(be_ ? 'M' : 'I');
    const uint16_t v = bigTiff && version == 42 ? 43 : version;
    Put16(out, v);
    if (bigTiff) {
      Put16(out, 8);
      Put16(out, 0);
    }
    PutOffset(out, 0);  // directory offset, patched below
    const size_t inside = bigTiff ? 8 : 4;
    std::vector<uint64_t> offsets(strips_.size()), counts(strips_.size());
    uint64_t at = stripBase;
    for (size_t k = 0; k < strips_.size(); ++k) {
      const size_t i = reverseData ? strips_.size() - 1 - k : k;
      const auto& piece = strips_[i];
      if (stripsAtEnd) {
        offsets[i] = at;
        at += piece.size();
      } else {
        offsets[i] = out.size();
        out.insert(out.end(), piece.begin(), piece.end());
      }
      counts[i] = piece.size();
    }
    std::map<uint16_t, Entry> entries = entries_;
    if (autoLists && !strips_.empty()) {
      entries[tiles ? TileOffsets : StripOffsets] = Entry{listType_, offsets, -1};
      entries[tiles ? TileByteCounts : StripByteCounts] = Entry{listType_, counts, -1};
    }
    std::map<uint16_t, uint64_t> valueOffsets;
    for (const auto& [tag, e] : entries) {
      if (e.values.size() * size_t(TypeSize(e.type)) <= inside) continue;
      if (out.size() & 1) out.push_back(0);
      valueOffsets[tag] = out.size();
      for (uint64_t x : e.values) PutValue(out, e.type, x);
    }
    if (out.size() & 1) out.push_back(0);
    const uint64_t dir = out.size();
    std::vector<uint8_t> dirField;
    PutOffset(dirField, dir);
    std::copy(dirField.begin(), dirField.end(), out.begin() + (bigTiff ? 8 : 4));
    if (bigTiff) Put64(out, entries.size());
    else Put16(out, uint16_t(entries.size()));
    std::vector<uint16_t> order;
    for (const auto& kv : entries) order.push_back(kv.first);
    if (!sortTags) std::reverse(order.begin(), order.end());
    for (uint16_t tag : order) {
      const Entry& e = entries.at(tag);
      Put16(out, tag);
      Put16(out, e.type);
      const uint64_t count = e.countOverride >= 0 ? uint64_t(e.countOverride) : e.values.size();
      if (bigTiff) Put64(out, count);
      else Put32(out, uint32_t(count));
      auto it = valueOffsets.find(tag);
      if (it != valueOffsets.end()) {
        PutOffset(out, it->second);
      } else {
        std::vector<uint8_t> field;
        for (uint64_t x : e.values) PutValue(field, e.type, x);
        field.resize(inside, 0);
        out.insert(out.end(), field.begin(), field.end());
      }
    }
    PutOffset(out, 0);  // no next directory
    if (stripsAtEnd)
      for (size_t k = 0; k < strips_.size(); ++k) {
        const auto& piece = strips_[reverseData ? strips_.size() - 1 - k : k];
        out.insert(out.end(), piece.begin(), piece.end());
      }
    return out;
  }
  struct Entry {
    uint16_t type = SHORT;
    std::vector<uint64_t> values;
    int64_t countOverride = -1;
  };
  void PutValue(std::vector<uint8_t>& v, uint16_t type, uint64_t x) const {
    switch (TypeSize(type)) {
      case 1: v.push_back(uint8_t(x)); break;
      case 2: Put16(v, uint16_t(x)); break;
      case 4: Put32(v, uint32_t(x)); break;
      default:
        if (type == RATIONAL) Put32(v, uint32_t(x)), Put32(v, 1);  // x/1
        else Put64(v, x);
        break;
    }
  }

  bool be_;
  std::map<uint16_t, Entry> entries_;
  std::vector<std::vector<uint8_t>> strips_;
  uint16_t listType_ = LONG;
};

// TIFF LZW: codes most significant bit first, a clear code first, the code width
// growing one code early (at 511, 1023, 2047 entries as the decoder counts them),
// a clear code before the table fills.
inline std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int nbits = 0;
  auto emit = [&](uint32_t code, int width) {
    acc = (acc << width) | code;
    nbits += width;
    while (nbits >= 8) {
      out.push_back(uint8_t(acc >> (nbits - 8)));
      nbits -= 8;
    }
    acc &= (1u << nbits) - 1;
  };
  int sinceClear = 0;  // codes written since the last clear
  auto width = [&] {
    int freeCode = sinceClear == 0 ? 258 : 258 + sinceClear - 1;
    return freeCode >= 2047 ? 12 : freeCode >= 1023 ? 11 : freeCode >= 511 ? 10 : 9;
  };
  std::unordered_map<uint32_t, uint32_t> dict;
  uint32_t next = 258;
  emit(256, 9);
  if (!in.empty()) {
    uint32_t w = in[0];
    for (size_t i = 1; i < in.size(); ++i) {
      uint32_t key = (w << 8) | in[i];
      auto it = dict.find(key);
      if (it != dict.end()) {
        w = it->second;
        continue;
      }
      emit(w, width());
      ++sinceClear;
      dict[key] = next++;
      if (next >= 4094) {
        emit(256, width());
        dict.clear();
        next = 258;
        sinceClear = 0;
      }
      w = in[i];
    }
    emit(w, width());
    ++sinceClear;
  }
  emit(257, width());
  if (nbits > 0) out.push_back(uint8_t(acc << (8 - nbits)));
  return out;
}

inline std::vector<uint8_t> PackBitsEncode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t start = i, n = 0;
    while (i < in.size() && n < 128 && !(i + 1 < in.size() && in[i + 1] == in[i])) ++i, ++n;
    if (n == 0) ++i, n = 1;
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), in.begin() + long(start), in.begin() + long(start + n));
  }
  return out;
}

// Packs samples (interleaved, row by row) at 1 to 16 bits; rows start on a byte;
// 16-bit samples in the file's byte order, other sizes most significant bit first.
inline std::vector<uint8_t> PackSamples(const std::vector<uint32_t>& samples, int perRow, int bits, bool bigEndian) {
  std::vector<uint8_t> out;
  for (size_t r = 0; r * perRow < samples.size(); ++r) {
    if (bits == 8 || bits == 16) {
      for (int i = 0; i < perRow; ++i) {
        uint32_t v = samples[r * perRow + i];
        if (bits == 8) out.push_back(uint8_t(v));
        else if (bigEndian) out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
        else out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
      }
    } else {
      std::vector<uint8_t> row(size_t((perRow * bits + 7) / 8), 0);
      for (int i = 0; i < perRow; ++i) {
        const uint32_t v = samples[r * perRow + i] & ((1u << bits) - 1);
        for (int b = 0; b < bits; ++b)
          if (v & (1u << (bits - 1 - b))) {
            const int bit = i * bits + b;
            row[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
          }
      }
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

// Horizontal differencing of 8-bit rows, the encoder's side of predictor 2.
inline void ApplyPredictor(std::vector<uint8_t>& data, size_t rowBytes, int samples) {
  for (size_t r = 0; r + rowBytes <= data.size(); r += rowBytes)
    for (size_t i = rowBytes; i-- > size_t(samples);) data[r + i] = uint8_t(data[r + i] - data[r + i - samples]);
}

struct Image {
  uint32_t width = 1, height = 1;
  int samples = 1, bits = 8, photometric = 1;
  std::vector<uint8_t> data;  // stored rows, as PackSamples makes them
};

// A whole file: the image cut into strips of rowsPerStrip rows, each compressed.
inline Builder MakeTiff(const Image& img, bool bigEndian, uint32_t rowsPerStrip = 0, uint16_t compression = 1,
                        bool predictor = false) {
  Builder b(bigEndian);
  if (rowsPerStrip == 0) rowsPerStrip = img.height;
  size_t rowBytes = (size_t(img.width) * img.samples * img.bits + 7) / 8;
  std::vector<uint8_t> data = img.data;
  if (predictor) ApplyPredictor(data, rowBytes, img.samples);
  std::vector<std::vector<uint8_t>> strips;
  for (uint32_t y = 0; y < img.height; y += rowsPerStrip) {
    size_t from = y * rowBytes, to = std::min<size_t>(data.size(), (y + rowsPerStrip) * rowBytes);
    std::vector<uint8_t> s(data.begin() + long(from), data.begin() + long(to));
    if (compression == 5) s = LzwEncode(s);
    else if (compression == 32773) s = PackBitsEncode(s);
    strips.push_back(std::move(s));
  }
  b.Set(ImageWidth, img.width > 0xFFFF ? LONG : SHORT, {img.width});
  b.Set(ImageLength, LONG, {img.height});
  b.Set(BitsPerSample, SHORT, std::vector<uint32_t>(size_t(img.samples), uint32_t(img.bits)));
  b.Set(Compression, SHORT, {compression});
  b.Set(Photometric, SHORT, {uint32_t(img.photometric)});
  b.Set(SamplesPerPixel, SHORT, {uint32_t(img.samples)});
  b.Set(RowsPerStrip, LONG, {rowsPerStrip});
  if (predictor) b.Set(Predictor, SHORT, {2});
  b.Strips(std::move(strips));
  return b;
}

// LZW as written before TIFF 6.0: codes least significant bit first, the width
// growing when the decoder's next code reaches 512, 1024, 2048.
inline std::vector<uint8_t> LzwEncodeOld(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int nbits = 0;
  auto emit = [&](uint32_t code, int width) {
    acc |= uint64_t(code) << nbits;
    nbits += width;
    while (nbits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      nbits -= 8;
    }
  };
  int sinceClear = 0;
  auto width = [&] {
    int freeCode = sinceClear == 0 ? 258 : 258 + sinceClear - 1;
    return freeCode >= 2048 ? 12 : freeCode >= 1024 ? 11 : freeCode >= 512 ? 10 : 9;
  };
  std::unordered_map<uint32_t, uint32_t> dict;
  uint32_t next = 258;
  emit(256, 9);
  if (!in.empty()) {
    uint32_t w = in[0];
    for (size_t i = 1; i < in.size(); ++i) {
      uint32_t key = (w << 8) | in[i];
      auto it = dict.find(key);
      if (it != dict.end()) {
        w = it->second;
        continue;
      }
      emit(w, width());
      ++sinceClear;
      dict[key] = next++;
      if (next >= 4094) {
        emit(256, width());
        dict.clear();
        next = 258;
        sinceClear = 0;
      }
      w = in[i];
    }
    emit(w, width());
    ++sinceClear;
  }
  emit(257, width());
  if (nbits > 0) out.push_back(uint8_t(acc));
  return out;
}

// zlib-wrapped Deflate, as Compression 8 stores it.
inline std::vector<uint8_t> DeflateEncode(const std::vector<uint8_t>& in, int level = 6) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, in.size()));
  out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

inline std::vector<uint8_t> ZstdEncode(const std::vector<uint8_t>& in, int level = 3) {
  std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level));
  return out;
}

inline std::vector<uint8_t> Encode(uint16_t compression, const std::vector<uint8_t>& raw) {
  switch (compression) {
    case 5: return LzwEncode(raw);
    case 8:
    case 32946: return DeflateEncode(raw);
    case 50000: return ZstdEncode(raw);
    case 32773: return PackBitsEncode(raw);
    default: return raw;
  }
}

// How MakePieces lays a picture out.
struct Layout {
  bool bigEndian = false;
  uint16_t compression = 1;
  bool predictor = false;
  uint32_t rowsPerStrip = 0;               // 0: one strip
  uint32_t tileWidth = 0, tileLength = 0;  // tiles when both are set
  bool planar = false;
  bool bigTiff = false;
  bool fillOrder2 = false;  // the stored bytes' bits reversed
  bool oldLzw = false;      // LZW as written before TIFF 6.0
  bool reverseData = false;
};

// A whole file from interleaved sample values (row by row, samples pixel by
// pixel): strips or tiles (edge tiles padded with zeros), contiguous or one plane
// per sample, each piece differenced, packed and compressed on its own.
inline Builder MakePieces(uint32_t width, uint32_t height, int samples, int bits, int photometric,
                          const std::vector<uint32_t>& values, const Layout& l) {
  Builder b(l.bigEndian);
  b.bigTiff = l.bigTiff;
  b.tiles = l.tileWidth && l.tileLength;
  b.reverseData = l.reverseData;
  const int planes = l.planar ? samples : 1;
  const int planeSamples = l.planar ? 1 : samples;
  const uint32_t pieceWidth = b.tiles ? l.tileWidth : width;
  const uint32_t pieceRows = b.tiles ? l.tileLength : (l.rowsPerStrip ? l.rowsPerStrip : height);
  const uint32_t across = b.tiles ? (width + l.tileWidth - 1) / l.tileWidth : 1;
  const uint32_t down = (height + pieceRows - 1) / pieceRows;
  const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  std::vector<std::vector<uint8_t>> pieces;
  for (int p = 0; p < planes; ++p)
    for (uint32_t ty = 0; ty < down; ++ty)
      for (uint32_t tx = 0; tx < across; ++tx) {
        const uint32_t y0 = ty * pieceRows, x0 = tx * pieceWidth;
        const uint32_t rows = b.tiles ? pieceRows : std::min(pieceRows, height - y0);
        std::vector<uint8_t> raw;
        for (uint32_t r = 0; r < rows; ++r) {
          std::vector<uint32_t> row;
          for (uint32_t x = 0; x < pieceWidth; ++x)
            for (int s = 0; s < planeSamples; ++s) {
              const uint32_t px = x0 + x, py = y0 + r;
              const int sample = l.planar ? p : s;
              row.push_back(
                  px < width && py < height ? values[(size_t(py) * width + px) * size_t(samples) + size_t(sample)] : 0);
            }
          if (l.predictor)
            for (size_t i = row.size(); i-- > size_t(planeSamples);) row[i] = (row[i] - row[i - planeSamples]) & mask;
          const std::vector<uint8_t> packed = PackSamples(row, int(row.size()), bits, l.bigEndian);
          raw.insert(raw.end(), packed.begin(), packed.end());
        }
        std::vector<uint8_t> piece = l.oldLzw ? LzwEncodeOld(raw) : Encode(l.compression, raw);
        if (l.fillOrder2)
          for (uint8_t& c : piece) {
            uint8_t rev = 0;
            for (int k = 0; k < 8; ++k)
              if (c & (1 << k)) rev |= uint8_t(0x80 >> k);
            c = rev;
          }
        pieces.push_back(std::move(piece));
      }
  b.Set(ImageWidth, width > 0xFFFF ? LONG : SHORT, {width});
  b.Set(ImageLength, LONG, {height});
  b.Set(BitsPerSample, SHORT, std::vector<uint32_t>(size_t(samples), uint32_t(bits)));
  b.Set(Compression, SHORT, {l.compression});
  b.Set(Photometric, SHORT, {uint32_t(photometric)});
  b.Set(SamplesPerPixel, SHORT, {uint32_t(samples)});
  if (b.tiles) {
    b.Set(TileWidth, SHORT, {l.tileWidth});
    b.Set(TileLength, SHORT, {l.tileLength});
  } else {
    b.Set(RowsPerStrip, LONG, {pieceRows});
  }
  if (l.planar) b.Set(PlanarConfiguration, SHORT, {2});
  if (l.predictor) b.Set(Predictor, SHORT, {2});
  if (l.fillOrder2) b.Set(FillOrder, SHORT, {2});
  b.Strips(std::move(pieces), l.bigTiff ? LONG8 : LONG);
  return b;
}

}  // namespace tiff_test
