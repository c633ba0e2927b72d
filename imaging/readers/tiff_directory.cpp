/*
 * Turns the header and the directory it points to into a TTiffTags. ReadTiffDirectory runs
 * ReadHeader, ReadEntries and Decode in that order, since each needs what the one before left: the
 * byte order and offset width, then the directory's position, then the entries. Decode reads short
 * lists at once, but keeps piece offsets, byte counts, the colour map and the JPEG tables as type,
 * count and raw field. ReadTiffValues, TiffFieldValue and ReadTiffBytes resolve those later from
 * the same tags. File offsets count from Tags.Start, not from the stream's beginning.
 */
#include "imaging/readers/tiff_directory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "imaging/readers/tiff_format.h"
#include "platform/byteorder.h"
#include "platform/exceptions.h"

using namespace tiff;

namespace {

// One directory entry, the value field kept as stored.
struct TEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint64_t Count = 0;
  // Still in the file's byte order. A classic entry fills the first 4 bytes and leaves the others
  // zero.
  uint8_t Field[8] = {};
};

// Bytes of one element of the integer field types; 0 for the others, whose
// values this reader never uses.
int ElementSize(uint16_t Type) {
  switch (Type) {
    case TypeByte:
    case TypeAscii:
    case TypeSByte:
    case TypeUndefined: return 1;
    case TypeShort:
    case TypeSShort: return 2;
    case TypeLong:
    case TypeSLong:
    case 13: return 4;  // IFD
    case TypeLong8:
    case TypeSLong8:
    case TypeIFD8: return 8;
    default: return 0;
  }
}

class TDirectoryReader {
public:
  TDirectoryReader(TStream& Stream, TTiffTags& Tags) : FStream(Stream), FTags(Tags) {}

  void ReadHeader();
  void ReadEntries();
  void Decode();

private:
  uint64_t Offset(const uint8_t* P) const {
    return FTags.BigTiff ? GetU64(P, FTags.BigEndian) : GetU32(P, FTags.BigEndian);
  }
  // Tags should come in ascending order: bisection first, and a plain search for
  // directories that break the rule.
  const TEntry* Find(uint16_t Tag) const {
    // With tags 256, 258, 257 the bisection for 257 tries 258, then 256, and gives up; the scan
    // below then finds it. An absent tag therefore costs a full scan, and of duplicates either may
    // be returned.
    size_t lo = 0, hi = FEntries.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (FEntries[mid].Tag == Tag) return &FEntries[mid];
      if (FEntries[mid].Tag < Tag) lo = mid + 1;
      else hi = mid;
    }
    for (const TEntry& e : FEntries)
      if (e.Tag == Tag) return &e;
    return nullptr;
  }
  TTiffValues Values(uint16_t Tag) const {
    TTiffValues v;
    const TEntry* e = Find(Tag);
    if (!e || ElementSize(e->Type) == 0) return v;
    v.Type = e->Type;
    v.Count = e->Count;
    std::memcpy(v.Field, e->Field, sizeof v.Field);
    return v;
  }
  // MaxCount limits what is read, not what is checked: a list that runs past the file throws
  // EReadError even if one value is wanted.
  std::vector<uint64_t> Array(uint16_t Tag, uint64_t MaxCount) const {
    return ReadTiffValues(FStream, FTags, Values(Tag), MaxCount);
  }
  // At most MaxCount doubles of a DOUBLE tag; none for another type or values
  // beyond the file.
  std::vector<double> Doubles(uint16_t Tag, uint64_t MaxCount) const;
  // At most MaxCount values of a SHORT tag, the same way.
  std::vector<uint16_t> Shorts(uint16_t Tag, uint64_t MaxCount) const;
  // The tag's first value, or Default when it has none.
  uint64_t Scalar(uint16_t Tag, uint64_t Default) const {
    const std::vector<uint64_t> v = Array(Tag, 1);
    return v.empty() ? Default : v[0];
  }

  TStream& FStream;
  TTiffTags& FTags;
  uint64_t FDirectory = 0;
  std::vector<TEntry> FEntries;
};

void TDirectoryReader::ReadHeader() {
  uint8_t header[16];
  FStream.ReadBuffer(header, 8);
  // Must be settled before any other number is read. Any mark other than MM is taken as
  // little-endian.
  FTags.BigEndian = header[0] == 'M' && header[1] == 'M';
  const uint16_t version = GetU16(header + 2, FTags.BigEndian);
  if (version == 42) {
    FDirectory = GetU32(header + 4, FTags.BigEndian);
    return;
  }
  if (version != 43) throw Exception(kInvalidFile);
  FTags.BigTiff = true;
  const uint16_t offsetSize = GetU16(header + 4, FTags.BigEndian);
  if (offsetSize != 8)
    throw Exception("TIFF: BigTIFF header with offsets of " + std::to_string(offsetSize) + " bytes, not 8.");
  FStream.ReadBuffer(header + 8, 8);
  FDirectory = GetU64(header + 8, FTags.BigEndian);
  // A 64-bit offset could turn negative when ReadEntries casts it to int64_t; the bound rules that
  // out. A classic 32-bit offset always fits.
  if (FDirectory > uint64_t(FTags.Bytes)) throw Exception(kInvalidFile);
}

void TDirectoryReader::ReadEntries() {
  FStream.SetPosition(FTags.Start + int64_t(FDirectory));
  const int countBytes = FTags.BigTiff ? 8 : 2;
  // Tag and type take 2 bytes each, count and value field 4 each, or 8 each in BigTIFF: 12 or 20.
  const int entryBytes = FTags.BigTiff ? 20 : 12;
  const int fieldBytes = FTags.BigTiff ? 8 : 4;
  uint8_t raw[8];
  FStream.ReadBuffer(raw, countBytes);
  const uint64_t count = FTags.BigTiff ? GetU64(raw, FTags.BigEndian) : GetU16(raw, FTags.BigEndian);
  const int64_t remaining = FStream.Remaining();
  // Checked before the allocation, so a false count cannot ask for more memory than the file has
  // bytes. Dividing avoids an overflowing product: 100 bytes left allow 8 classic entries.
  if (count > uint64_t(remaining) / uint64_t(entryBytes)) throw EReadError();
  std::vector<uint8_t> bytes(size_t(count) * size_t(entryBytes));
  FStream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  FEntries.resize(size_t(count));
  for (size_t i = 0; i < FEntries.size(); ++i) {
    const uint8_t* p = bytes.data() + i * size_t(entryBytes);
    TEntry& e = FEntries[i];
    e.Tag = GetU16(p, FTags.BigEndian);
    e.Type = GetU16(p + 2, FTags.BigEndian);
    e.Count = FTags.BigTiff ? GetU64(p + 4, FTags.BigEndian) : GetU32(p + 4, FTags.BigEndian);
    // The field ends the entry, at byte 8 or 12. It is copied unswapped because the swap depends
    // on the element size: two SHORTs need two separate swaps.
    std::memcpy(e.Field, p + entryBytes - fieldBytes, size_t(fieldBytes));
  }
}

void TDirectoryReader::Decode() {
  TTiffTags& t = FTags;
  const uint64_t photometric = Scalar(TagPhotometric, UINT64_MAX);
  // -1 stands for an absent tag; otherwise only the low byte is kept.
  t.Photometric = photometric == UINT64_MAX ? -1 : int(photometric & 0xFF);
  t.RowsPerStrip = Array(TagRowsPerStrip, UINT64_MAX);
  t.SamplesPerPixel = Scalar(TagSamplesPerPixel, 1);
  // Only the first value counts, but the list is read to see that it is there.
  t.BitsPerSample = Array(TagBitsPerSample, 1u << 16);
  if (t.BitsPerSample.empty()) t.BitsPerSample.assign(1, 1);
  // The count alone says how many extra samples there are; their values are not read.
  if (const TEntry* e = Find(TagExtraSamples)) t.ExtraSamples = e->Count;
  t.Tiled = Find(TagTileWidth) || Find(TagTileOffsets);
  t.TileWidth = Scalar(TagTileWidth, 0);
  t.TileLength = Scalar(TagTileLength, 0);
  t.Planar = Scalar(TagPlanarConfiguration, 1);
  t.SampleFormat = Array(TagSampleFormat, 1u << 16);
  t.Predictor = Scalar(TagPredictor, 1);
  t.FillOrder = Scalar(TagFillOrder, 1);
  t.Compression = Scalar(TagCompression, CompressionNone) & 0xFFFF;
  t.Width = Scalar(TagImageWidth, 0);
  t.Height = Scalar(TagImageLength, 0);
  // From here to JPEGTables nothing is fetched from the stream, so a bad offset in these lists
  // shows up only when they are read.
  t.StripOffsets = Values(TagStripOffsets);
  t.StripByteCounts = Values(TagStripByteCounts);
  t.TileOffsets = Values(TagTileOffsets);
  t.TileByteCounts = Values(TagTileByteCounts);
  t.ColorMap = Values(TagColorMap);
  t.JPEGTables = Values(TagJPEGTables);
  // A transformation of 16 values; one tie point; a pixel scale of three; a key
  // directory of up to 1024 keys.
  t.Geo.PixelScale = Doubles(TagModelPixelScale, 3);
  t.Geo.Tiepoints = Doubles(TagModelTiepoint, 6);
  t.Geo.Transformation = Doubles(TagModelTransformation, 16);
  t.Geo.GeoKeys = Shorts(TagGeoKeyDirectory, 4 + 4 * 1024);
}

// The first Count of the values: inside the entry, or read into Raw from their
// offset. The whole list must lie in the file even when only its start is used;
// EReadError otherwise. Size: bytes of one value, by default its type's.
const uint8_t* Locate(TStream& Stream, const TTiffTags& Tags, const TTiffValues& Values, uint64_t Count,
                      std::vector<uint8_t>& Raw, uint64_t Size = 0) {
  // Types for which ElementSize gives 0 must come with Size, or the division below would be by
  // zero; Doubles passes 8.
  const uint64_t size = Size ? Size : uint64_t(ElementSize(Values.Type));
  const uint64_t inside = Tags.BigTiff ? 8 : 4;
  // The full count decides, not the part wanted: two SHORTs fit a classic field, three are stored
  // elsewhere even if one is asked for. The pointer returned leads into Values or Raw and lives
  // only as long as they do.
  if (Values.Count <= inside / size) return Values.Field;
  const uint64_t offset = Tags.BigTiff ? GetU64(Values.Field, Tags.BigEndian) : GetU32(Values.Field, Tags.BigEndian);
  const uint64_t total = uint64_t(Tags.Bytes);
  // The offset is tested first so that the subtraction cannot wrap. In a file of 1000 bytes,
  // offset 990 leaves room for 5 SHORTs.
  if (offset > total || Values.Count > (total - offset) / size) throw EReadError();
  // Callers keep Count within Values.Count, so the check above covers this size too.
  Raw.resize(size_t(Count * size));
  Stream.SetPosition(Tags.Start + int64_t(offset));
  Stream.ReadBuffer(Raw.data(), int64_t(Raw.size()));
  return Raw.data();
}

std::vector<double> TDirectoryReader::Doubles(uint16_t Tag, uint64_t MaxCount) const {
  std::vector<double> result;
  const TEntry* e = Find(Tag);
  if (!e || e->Type != TypeDouble || e->Count == 0) return result;
  TTiffValues v;
  v.Type = e->Type;
  v.Count = e->Count;
  std::memcpy(v.Field, e->Field, sizeof v.Field);
  const uint64_t n = std::min(e->Count, MaxCount);
  std::vector<uint8_t> raw;
  const uint8_t* p;
  try {
    // A list outside the file yields no values instead of failing the load, unlike the tags read
    // through Array.
    p = Locate(FStream, FTags, v, n, raw, 8);
  } catch (const EReadError&) { return result; }
  result.resize(size_t(n));
  for (size_t k = 0; k < result.size(); ++k) result[k] = std::bit_cast<double>(GetU64(p + 8 * k, FTags.BigEndian));
  return result;
}

std::vector<uint16_t> TDirectoryReader::Shorts(uint16_t Tag, uint64_t MaxCount) const {
  const TEntry* e = Find(Tag);
  if (!e || e->Type != TypeShort) return {};
  std::vector<uint64_t> values;
  try {
    values = Array(Tag, MaxCount);
  } catch (const EReadError&) { return {}; }
  return std::vector<uint16_t>(values.begin(), values.end());
}

}  // namespace

TTiffTags ReadTiffDirectory(TStream& Stream) {
  TTiffTags tags;
  tags.Start = Stream.Position();
  // A stream positioned past its end counts as empty, so the unsigned casts of Bytes stay valid.
  tags.Bytes = std::max<int64_t>(0, Stream.Size() - tags.Start);
  TDirectoryReader reader(Stream, tags);
  reader.ReadHeader();
  reader.ReadEntries();
  reader.Decode();
  return tags;
}

// Values are widened without sign: an SSHORT of -1 comes back as 65535.
std::vector<uint64_t> ReadTiffValues(TStream& Stream, const TTiffTags& Tags, const TTiffValues& Values,
                                     uint64_t MaxCount) {
  std::vector<uint64_t> result;
  const int size = ElementSize(Values.Type);
  if (size == 0 || Values.Count == 0 || MaxCount == 0) return result;
  std::vector<uint8_t> raw;
  const uint64_t n = std::min(Values.Count, MaxCount);
  const uint8_t* p = Locate(Stream, Tags, Values, n, raw);
  result.resize(size_t(n));
  for (size_t k = 0; k < result.size(); ++k, p += size) {
    switch (size) {
      case 1: result[k] = *p; break;
      case 2: result[k] = GetU16(p, Tags.BigEndian); break;
      case 4: result[k] = GetU32(p, Tags.BigEndian); break;
      default: result[k] = GetU64(p, Tags.BigEndian); break;
    }
  }
  return result;
}

// Never touches the stream, so a list too long for the field gives its offset, not its first
// value. Three SHORTs give the offset in a classic file, but the first SHORT in BigTIFF, where
// four fit.
uint64_t TiffFieldValue(const TTiffTags& Tags, const TTiffValues& Values, uint64_t Default) {
  const int size = ElementSize(Values.Type);
  if (size == 0 || Values.Count == 0) return Default;
  const uint64_t inside = Tags.BigTiff ? 8 : 4;
  if (Values.Count > inside / uint64_t(size))
    return Tags.BigTiff ? GetU64(Values.Field, Tags.BigEndian) : GetU32(Values.Field, Tags.BigEndian);
  switch (size) {
    case 1: return Values.Field[0];
    case 2: return GetU16(Values.Field, Tags.BigEndian);
    case 4: return GetU32(Values.Field, Tags.BigEndian);
    default: return GetU64(Values.Field, Tags.BigEndian);
  }
}

// All or nothing: a list longer than MaxBytes gives an empty result, not a shortened one.
std::vector<uint8_t> ReadTiffBytes(TStream& Stream, const TTiffTags& Tags, const TTiffValues& Values,
                                   uint64_t MaxBytes) {
  std::vector<uint8_t> result;
  const int size = ElementSize(Values.Type);
  if (size != 1 || Values.Count == 0 || Values.Count > MaxBytes) return result;
  std::vector<uint8_t> raw;
  const uint8_t* p = Locate(Stream, Tags, Values, Values.Count, raw);
  // Raw is filled only when the bytes lie outside the entry; otherwise p points into Values.Field
  // and they are copied.
  if (p == raw.data()) return raw;
  return std::vector<uint8_t>(p, p + Values.Count);
}
