#pragma once
// A small TIFF writer for the reader's tests: a header, strips, one directory,
// with every field under the test's control; and the two encoders the strips
// need (TIFF LZW with its early change, PackBits).
#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace tiff_test {

enum Type : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7 };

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
  PlanarConfiguration = 284,
  Predictor = 317,
  ColorMap = 320,
  TileWidth = 322,
  TileLength = 323,
  TileOffsets = 324,
  TileByteCounts = 325,
  ExtraSamples = 338,
  SampleFormat = 339,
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

  Builder& Set(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    entries_[tag] = Entry{type, std::move(values), -1};
    return *this;
  }
  // An entry whose Count field differs from its values (for hostile counts).
  Builder& SetCount(uint16_t tag, uint32_t count) {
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
  Builder& ListType(uint16_t listType) {
    listType_ = listType;
    return *this;
  }
  bool autoLists = true;
  bool sortTags = true;      // false: entries are written in descending tag order
  bool stripsAtEnd = false;  // true: the strips follow the directory, so cutting the file cuts the last strip
  uint16_t version = 42;

  std::vector<uint8_t> Build() const {
    if (!stripsAtEnd) return Layout(0);
    size_t stripBytes = 0;
    for (const auto& st : strips_) stripBytes += st.size();
    return Layout(uint32_t(Layout(0).size() - stripBytes));
  }

  void Put16(std::vector<uint8_t>& v, uint16_t x) const {
    if (be_) v.push_back(uint8_t(x >> 8)), v.push_back(uint8_t(x));
    else v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8));
  }
  void Put32(std::vector<uint8_t>& v, uint32_t x) const {
    if (be_) Put16(v, uint16_t(x >> 16)), Put16(v, uint16_t(x));
    else Put16(v, uint16_t(x)), Put16(v, uint16_t(x >> 16));
  }

private:
  // Header, then strips (unless they go last, from stripBase on), values that do
  // not fit in an entry, and the directory.
  std::vector<uint8_t> Layout(uint32_t stripBase) const {
    std::vector<uint8_t> out;
    out.push_back(be_ ? 'M' : 'I');
    out.push_back(be_ ? 'M' : 'I');
    Put16(out, version);
    Put32(out, 0);  // directory offset, patched below
    std::vector<uint32_t> offsets, counts;
    uint32_t at = stripBase;
    for (const auto& s : strips_) {
      if (stripsAtEnd) {
        offsets.push_back(at);
        at += uint32_t(s.size());
      } else {
        offsets.push_back(uint32_t(out.size()));
        out.insert(out.end(), s.begin(), s.end());
      }
      counts.push_back(uint32_t(s.size()));
    }
    std::map<uint16_t, Entry> entries = entries_;
    if (autoLists && !strips_.empty()) {
      entries[StripOffsets] = Entry{listType_, offsets, -1};
      entries[StripByteCounts] = Entry{listType_, counts, -1};
    }
    std::map<uint16_t, uint32_t> valueOffsets;
    for (const auto& [tag, e] : entries) {
      if (e.values.size() * TypeSize(e.type) <= 4) continue;
      if (out.size() & 1) out.push_back(0);
      valueOffsets[tag] = uint32_t(out.size());
      for (uint32_t v : e.values) PutValue(out, e.type, v);
    }
    if (out.size() & 1) out.push_back(0);
    uint32_t dir = uint32_t(out.size());
    Patch32(out, 4, dir);
    Put16(out, uint16_t(entries.size()));
    std::vector<uint16_t> order;
    for (const auto& kv : entries) order.push_back(kv.first);
    if (!sortTags) std::reverse(order.begin(), order.end());
    for (uint16_t tag : order) {
      const Entry& e = entries.at(tag);
      Put16(out, tag);
      Put16(out, e.type);
      Put32(out, e.countOverride >= 0 ? uint32_t(e.countOverride) : uint32_t(e.values.size()));
      auto it = valueOffsets.find(tag);
      if (it != valueOffsets.end()) {
        Put32(out, it->second);
      } else {
        std::vector<uint8_t> field;
        for (uint32_t v : e.values) PutValue(field, e.type, v);
        field.resize(4, 0);
        out.insert(out.end(), field.begin(), field.end());
      }
    }
    Put32(out, 0);  // no next directory
    if (stripsAtEnd)
      for (const auto& s : strips_) out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  struct Entry {
    uint16_t type = SHORT;
    std::vector<uint32_t> values;
    int64_t countOverride = -1;
  };
  void PutValue(std::vector<uint8_t>& v, uint16_t type, uint32_t x) const {
    switch (TypeSize(type)) {
      case 1: v.push_back(uint8_t(x)); break;
      case 2: Put16(v, uint16_t(x)); break;
      case 4: Put32(v, x); break;
      default: Put32(v, x), Put32(v, 1); break;  // a rational x/1
    }
  }
  void Patch32(std::vector<uint8_t>& v, size_t at, uint32_t x) const {
    std::vector<uint8_t> b;
    Put32(b, x);
    std::copy(b.begin(), b.end(), v.begin() + long(at));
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

// Packs samples (interleaved, row by row) at 1, 4, 8 or 16 bits; rows start on a
// byte; 16-bit samples in the file's byte order.
inline std::vector<uint8_t> PackSamples(const std::vector<uint32_t>& samples, int perRow, int bits, bool bigEndian) {
  std::vector<uint8_t> out;
  for (size_t r = 0; r * perRow < samples.size(); ++r) {
    if (bits >= 8) {
      for (int i = 0; i < perRow; ++i) {
        uint32_t v = samples[r * perRow + i];
        if (bits == 8) out.push_back(uint8_t(v));
        else if (bigEndian) out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
        else out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
      }
    } else {
      std::vector<uint8_t> row(size_t((perRow * bits + 7) / 8), 0);
      for (int i = 0; i < perRow; ++i) {
        int bit = i * bits;
        row[size_t(bit / 8)] |= uint8_t(samples[r * perRow + i] << (8 - bits - bit % 8));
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

}  // namespace tiff_test
