// Real-world TIFF files: each loads with the pixels an independent decoder gives
// (digests of the R, G, B bytes of every pixel, row by row, computed once), or
// differs from it by a rule of this reader that the row names, or is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imaging/readers/tiff.h"
#include "platform/exceptions.h"
#include "readers/tiff_builder.h"
#include "readers/tiff_threads.h"
#include "support/testing.h"

namespace {

using PF = TPixelFormat;

// One row describes either a load that succeeds (empty error, real size, digest) or one that is
// refused (a message, size 0 by 0, pfDevice, empty digest). Rows are filled by position, so the
// order of the fields must not change without rewriting the table.
struct CorpusCase {
  const char* file;
  int width, height;
  // Checked apart from the digest, which sees only colours: a palette picture decoded to 24 bits
  // would give the same digest but fail here.
  PF format;
  // An empty string switches the pixel comparison off for that row.
  const char* digest;  // empty when the load fails
  // Compared as whole text, so a reworded message needs its rows changed; empty means that the
  // load must not throw.
  const char* error;   // the message when it fails
  // Plays no part in any comparison; it is printed with the file name when a check of the row
  // fails.
  const char* why;     // the reference, or the rule that makes the result differ
};

// Rows that share a digest tie different storage to the same pixels: quad-lzw.tif and
// quad-tile.tif must decode alike, as must hopper_lzw.tif and hopper_bigtiff.tif. The factors in
// the notes stretch small greys to the full byte: a 2-bit 3 becomes 3 x 85 = 255, a 4-bit 15
// becomes 15 x 17 = 255.
const CorpusCase kCases[] = {
    {"16bit.MM.cropped.tif", 64, 64, PF::pf8bit, "061c50cc464685b6", "", "Pillow, high byte of each sample"},
    {"16bit.r.tif", 64, 64, PF::pf8bit, "061c50cc464685b6", "", "Pillow (FillOrder 2), high byte of each sample"},
    {"8bit.s.tif", 128, 128, PF::pf8bit, "a181b9c513f1030d", "",
     "signed samples offset by half their range: GDAL's Int8 values + 128"},
    {"checker.tif", 512, 512, PF::pf24bit, "19154ddd98430383", "", "Pillow (LZW, predictor 2)"},
    {"cramps.tif", 800, 607, PF::pf8bit, "c493b5e5630db89a", "", "Pillow (PackBits, WhiteIsZero)"},
    {"cymk.tif", 79, 79, PF::pf24bit, "3b47a8d0efdd5b32", "", "Pillow's CMYK to RGB"},
    {"flower-minisblack-02.tif", 73, 43, PF::pf8bit, "a28f4c6bd1c9b5d0", "", "Pillow (2-bit greys x85)"},
    {"flower-minisblack-12.tif", 73, 43, PF::pf8bit, "0ea43baa561b08aa", "", "the top 8 bits of GDAL's 12-bit values"},
    {"flower-minisblack-16.tif", 73, 43, PF::pf8bit, "f51afe2031413d7f", "", "Pillow, high byte of each sample"},
    {"flower-palette-02.tif", 73, 43, PF::pf8bit, "39c5b8ae1acfd5d5", "", "Pillow (2-bit indices)"},
    {"flower-palette-08.tif", 73, 43, PF::pf8bit, "3965df8ec18b723d", "", "Pillow"},
    {"flower-rgb-contig-04.tif", 73, 43, PF::pf24bit, "e5775539c57753fe", "", "ImageMagick (4-bit samples x17)"},
    {"flower-rgb-contig-16.tif", 73, 43, PF::pf24bit, "934119f560b99496", "", "Pillow"},
    {"flower-rgb-planar-08.tif", 73, 43, PF::pf24bit, "7c9bce5ca5344d5f", "", "Pillow (separate planes)"},
    {"flower-separated-contig-16.tif", 73, 43, PF::pf24bit, "7fd4ebba7bc68d34", "",
     "CMYK by this reader's formula, on libtiff's 16-bit samples"},
    {"flower-separated-planar-08.tif", 73, 43, PF::pf24bit, "1881cfdc628a994c", "", "Pillow (CMYK in separate planes)"},
    {"g4_orientation_6.tif", 0, 0, PF::pfDevice, "", "TIFF: unsupported image layout.", "CCITT group 4"},
    {"hopper.Lab.tif", 128, 128, PF::pf24bit, "02754362c669090f", "",
     "L*a*b*: Pillow's samples through LittleCMS (Lab D50 to sRGB), within 1 on 103 values"},
    {"hopper4IR.tif", 128, 128, PF::pf4bit, "61d7b77e9b56590a", "", "Pillow (FillOrder 2, 4-bit greys x17)"},
    {"hopper_bigtiff.tif", 128, 128, PF::pf24bit, "af4e825cdd0a42ac", "", "Pillow (BigTIFF)"},
    {"hopper_jpg.tif", 128, 128, PF::pf24bit, "27f0e40b6b12379e", "", "Pillow (JPEG, the same libjpeg: exact)"},
    {"hopper_lzw.tif", 128, 128, PF::pf24bit, "af4e825cdd0a42ac", "", "Pillow"},
    {"jello.tif", 256, 192, PF::pf8bit, "2710d6667100c449", "", "Pillow (big-endian palette, PackBits)"},
    {"jim___ah.tif", 664, 813, PF::pf1bit, "80e6c11ca3e69a96", "", "Pillow (1-bit WhiteIsZero)"},
    {"lab.tif", 199, 199, PF::pf24bit, "b43b04ee24053969", "",
     "L*a*b*: Pillow's samples through LittleCMS (Lab D50 to sRGB), within 1 where colours clip"},
    {"libtiff_segfault.tif", 0, 0, PF::pfDevice, "", "TIFF: unsupported image layout.", "65535 samples per pixel"},
    {"oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", 0, 0, PF::pfDevice, "", msg::ReadError,
     "the file ends inside the directory"},
    {"oxford.tif", 601, 81, PF::pf24bit, "3a273cba205f5e28", "", "Pillow (separate planes, LZW)"},
    {"quad-lzw.tif", 512, 384, PF::pf24bit, "236f4106d24361af", "", "Pillow (LZW as written before TIFF 6.0)"},
    {"quad-tile.tif", 512, 384, PF::pf24bit, "236f4106d24361af", "", "Pillow (tiles listed as strips)"},
    {"rgb24.tif", 79, 79, PF::pf24bit, "3c2a4b8b09b0bd05", "", "Pillow"},
    {"rgb24pb.tif", 79, 79, PF::pf24bit, "ba14cfe0c626174a", "", "Pillow"},
    {"rgb32lzw.tif", 79, 79, PF::pf32bit, "65b9541d92f9ad71", "", "Pillow"},
    {"rgb64.tif", 79, 79, PF::pf32bit, "65b9541d92f9ad71", "", "Pillow"},
    {"rgb8alpha.tif", 79, 79, PF::pf8bit, "5dd63e2d9a578f7c", "", "ImageMagick (palette, extra sample stepped over)"},
    {"rgb8lzw.tif", 199, 199, PF::pf8bit, "7ee8f7c6490d7350", "", "Pillow"},
    {"seek_too_large.tif", 0, 0, PF::pfDevice, "", "Invalid TIFF file.", "BigTIFF directory offset beyond the file"},
    {"smallliz.tif", 0, 0, PF::pfDevice, "", "TIFF: unsupported image layout.", "YCbCr"},
    {"strike.tif", 256, 200, PF::pf32bit, "6eff0cb4ae1b5b45", "",
     "alpha is copied, never applied: libtiff's stored colour samples"},
    {"tiff_strip_cmyk_16l_jpeg.tif", 100, 100, PF::pf24bit, "12a06aba57ec757d", "",
     "CMYK by this reader's formula, on libtiff's 16-bit samples"},
    {"ycbcr-cat.tif", 0, 0, PF::pfDevice, "", "TIFF: unsupported image layout.", "YCbCr"},
    {"copyleft.tiff", 220, 220, PF::pf24bit, "7fd4fc8f824ab222", "", "Pillow"},
    {"input_16.tiff", 70, 46, PF::pf4bit, "f2b2eb1488842430", "", "Pillow"},
    {"input_256_matte.tiff", 70, 46, PF::pf8bit, "54c5c108ba288c98", "", "Pillow (palette, alpha stepped over)"},
    {"input_gray_4bit.tiff", 70, 46, PF::pf4bit, "e0968e576c48a701", "", "Pillow (4-bit greys x17)"},
    {"input_gray_8bit_matte.tiff", 70, 46, PF::pf8bit, "4143349c1fb73d1a", "", "Pillow (grey, alpha stepped over)"},
    {"input_truecolor_16.tiff", 70, 46, PF::pf24bit, "1a8bc16cb026e550", "", "Pillow"},
    {"multipage.tiff", 10, 10, PF::pf1bit, "9d99f896c314f413", "", "Pillow, first image"},
    {"pil136.tiff", 55, 43, PF::pf32bit, "f95e4e521a7487a1", "",
     "alpha is copied, never applied: libtiff's stored colour samples"},
    {"tiff_16bit_RGBa.tiff", 100, 40, PF::pf32bit, "ee6433abe65d0ee3", "",
     "alpha is copied, never applied: libtiff's stored colour samples"},
    {"tiff_wrong_bits_per_sample_2.tiff", 16, 16, PF::pf24bit, "44242234a7cc757d", "", "Pillow"},
    {"tiff_wrong_bits_per_sample_3.tiff", 512, 256, PF::pf32bit, "ce5af1dca63f1151", "", "Pillow"},
};

// Reads through PixelColor, so grey, palette and true-colour bitmaps are all reduced to the same
// three bytes per pixel. Alpha does not enter the digest, and neither does the size: the same
// bytes arranged as 2 by 3 or 3 by 2 would match, which is why the test compares width and height
// itself.
std::string PixelDigest(const TBitmap& b) {
  std::vector<uint8_t> rgb;
  // Widened before multiplying, so the product is not computed in int; cramps.tif, for example,
  // needs 800 x 607 x 3 = 1456800 bytes.
  rgb.reserve(size_t(b.Width()) * size_t(b.Height()) * 3);
  // The row-by-row order is part of what the stored digests mean; walking the columns first would
  // invalidate nearly all of them.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TColor c = b.PixelColor(x, y);
      // Red, green, blue is the byte order the stored digests were computed with, whatever the
      // packing inside TColor.
      rgb.push_back(GetRValue(c));
      rgb.push_back(GetGValue(c));
      rgb.push_back(GetBValue(c));
    }
  return testing_support::Digest(rgb);
}

}  // namespace

TEST(TiffCorpus, EveryFileLoadsAsItsReferenceOrFailsByRule) {
  auto dir = testing_support::CorpusDir();
  // The skip returns from the test, so dir is dereferenced below only when it holds a path.
  if (!dir) GTEST_SKIP() << "no corpus beside the source tree";
  // Every file of the folder has its row.
  std::set<std::string> listed;
  // Kept as std::string so that the lookup below compares the text of the names, not pointers.
  for (const CorpusCase& c : kCases) listed.insert(c.file);
  // Catches a file added without a row. The iterator does not descend, so a subfolder would itself
  // count as an entry needing a row.
  for (const auto& entry : std::filesystem::directory_iterator(*dir / "tiff"))
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path().filename() << " has no row";
  // The checks are EXPECTs, so one bad file does not hide the results of the rows after it.
  for (const CorpusCase& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    // A new graphic for each row: after a refused load, the size and format checked below cannot
    // be left over from the previous file.
    TTIFFGraphic g;
    std::string error;
    // Only Exception is turned into text for the comparison; anything else thrown leaves the loop
    // and ends the test with the remaining rows unchecked.
    try {
      g.LoadFromFile((*dir / "tiff" / c.file).string());
    } catch (const Exception& e) { error = e.what(); }
    // Works in both directions: a file that should be refused but loads leaves error empty and
    // fails here, even though its row has no digest to compare.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(g.Width(), c.width);
    EXPECT_EQ(g.Height(), c.height);
    EXPECT_EQ(g.PixelFormat(), c.format);
    if (*c.digest) { EXPECT_EQ(PixelDigest(g), c.digest); }
  }
}

// Every file gives the same bitmap, or the same failure, with 1, 2 and 7 threads.
TEST(TiffCorpus, ThreadCountsGiveTheSameResult) {
  auto dir = testing_support::CorpusDir();
  if (!dir) GTEST_SKIP() << "no corpus beside the source tree";
  // The table serves only as the list of files here; its expected values are not consulted, so
  // refused files are run as well.
  for (const CorpusCase& c : kCases) {
    SCOPED_TRACE(c.file);
    // The file is read into memory once and the helper gets its bytes, not a path.
    tiff_test::ExpectSameForThreadCounts(testing_support::ReadFileBytes((*dir / "tiff" / c.file).string()));
  }
}
